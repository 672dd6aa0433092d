/*
 * Writes an empty title straight onto a Qt window's X11 window, outside Qt's own title handling.
 * It gets the xcb connection through Qt's X11 native interface and interns the property atoms by
 * name. It then replaces each title property with zero bytes and flushes, so the requests go out
 * at once.
 */
#include "x11_window_title.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Blocks for one server round trip. A missing reply gives XCB_ATOM_NONE, which setText treats as a
// reason to skip.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // xcb allocates each reply with malloc, and the caller must free it.
    std::free(reply);
    return atom;
}

void setText(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
             const QByteArray &text)
{
    if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
        return;
    // Format 8 counts the length in bytes. REPLACE with zero bytes leaves the property present but
    // empty, rather than deleting it.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(text.size()),
                        text.constData());
}

}  // namespace

void clearX11WindowTitle(QWindow *window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Other platforms may answer the interface too, without a connection.
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Checking handle() first matters, because winId() would create the platform window if none
    // exists yet.
    if (!connection || !window || !window->handle())
        return;
    const auto id = xcb_window_t(window->winId());
    // Both names: the EWMH one and the ICCCM one that older window managers read.
    setText(connection, id, internAtom(connection, "_NET_WM_NAME"), internAtom(connection, "UTF8_STRING"),
            {});
    setText(connection, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, {});
    xcb_flush(connection);
}
