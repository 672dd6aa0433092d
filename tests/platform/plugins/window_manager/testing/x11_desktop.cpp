/*
 * Helpers that let window-manager tests inspect and drive a real X11 desktop. They read window
 * properties, geometry and map state through the application's own xcb connection, and send mouse
 * input through the xdotool program. Each X query is a request followed by a blocking reply, held
 * in a Reply that frees it with std::free. The property readers give an empty optional when the
 * property is absent or has another format, so callers can tell unset from empty.
 * unavailableReason tells a test whether the rest can be used.
 */
#include "x11_testing/x11_desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

xcb_connection_t *connection()
{
    // Null unless a QGuiApplication runs on the xcb platform; unavailableReason checks this first.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb replies are allocated with malloc, so the deleter is std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    // only_if_exists is 1, so an atom the server does not know yields XCB_ATOM_NONE instead of
    // being created.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(uint32_t window, const char *name)
{
    xcb_connection_t *c = connection();
    const xcb_atom_t a = atom(name);
    if (!c || a == XCB_ATOM_NONE)
        return {nullptr, &std::free};
    // Reads from offset 0 up to 4096 32-bit units of any type; a reply type of XCB_ATOM_NONE means
    // the property is not set, so that reply is dropped.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                               nullptr),
        &std::free);
    if (reply && reply->type == XCB_ATOM_NONE)
        reply.reset();
    return reply;
}

uint32_t rootWindow()
{
    xcb_connection_t *c = connection();
    // Root of the first screen in the setup; 0 without a connection.
    return c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root : 0;
}

}  // namespace

QString X11Desktop::unavailableReason()
{
    if (!connection())
        return QStringLiteral("not on the xcb platform");
    // A running window manager is recognised by the _NET_SUPPORTING_WM_CHECK property on the root
    // window.
    if (!cardinals(rootWindow(), "_NET_SUPPORTING_WM_CHECK"))
        return QStringLiteral("no window manager on the display (scripts/test-session starts one)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is missing (scripts/bootstrap installs it)");
    return {};
}

uint32_t X11Desktop::windowOf(const QWidget *widget)
{
    const QWindow *handle = widget ? widget->windowHandle() : nullptr;
    // Gives 0 until the widget's native window exists.
    return handle && handle->handle() ? uint32_t(handle->winId()) : 0;
}

std::optional<std::vector<uint32_t>> X11Desktop::cardinals(uint32_t window, const char *name)
{
    const auto reply = property(window, name);
    if (!reply || reply->format != 32)
        return std::nullopt;
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the count of 32-bit items; 8- or 16-bit
    // properties already gave nullopt above.
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<QByteArray> X11Desktop::bytes(uint32_t window, const char *name)
{
    const auto reply = property(window, name);
    if (!reply || reply->format != 8)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QStringList X11Desktop::atomNames(uint32_t window, const char *name)
{
    QStringList names;
    xcb_connection_t *c = connection();
    // An absent property gives no names; an atom whose name cannot be fetched is skipped.
    for (uint32_t a : cardinals(window, name).value_or(std::vector<uint32_t>{})) {
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr),
                                               &std::free);
        if (reply)
            names << QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                         xcb_get_atom_name_name_length(reply.get()));
    }
    return names;
}

std::optional<uint32_t> X11Desktop::motifDecorations(uint32_t window)
{
    // flags, functions, decorations, input mode, status; bit 1 of the flags
    // says the decorations are given.
    const auto hints = cardinals(window, "_MOTIF_WM_HINTS");
    if (!hints || hints->size() < 3 || !((*hints)[0] & 2))
        return std::nullopt;
    return (*hints)[2];
}

std::optional<QMargins> X11Desktop::frameExtents(uint32_t window)
{
    const auto extents = cardinals(window, "_NET_FRAME_EXTENTS");
    if (!extents || extents->size() != 4)
        return std::nullopt;
    // The property lists left, right, top, bottom while QMargins takes left, top, right, bottom,
    // hence indexes 0, 2, 1, 3.
    return QMargins(int((*extents)[0]), int((*extents)[2]), int((*extents)[1]), int((*extents)[3]));
}

uint32_t X11Desktop::wmState(uint32_t window)
{
    const auto state = cardinals(window, "WM_STATE");
    // 0 when WM_STATE is absent or empty, otherwise its first item.
    return state && !state->empty() ? (*state)[0] : 0;
}

QRect X11Desktop::geometry(uint32_t window)
{
    xcb_connection_t *c = connection();
    Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                         &std::free);
    // Translating the window's origin to the root gives its position on screen; the geometry reply
    // supplies only the size.
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, rootWindow(), 0, 0), nullptr),
        &std::free);
    // Either reply failing gives a null QRect.
    if (!size || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, size->width, size->height);
}

bool X11Desktop::isViewable(uint32_t window)
{
    xcb_connection_t *c = connection();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void X11Desktop::askToClose(uint32_t window)
{
    xcb_connection_t *c = connection();
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager, as a user's action
    // Sent to the root with the substructure masks, the way a client asks the window manager, and
    // flushed at once so it leaves without waiting for other traffic.
    xcb_send_event(c, 0, rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
}

bool X11Desktop::moveTo(QPoint global)
{
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

bool X11Desktop::press()
{
    return xdotool({"mousedown", "1"});
}

bool X11Desktop::release()
{
    return xdotool({"mouseup", "1"});
}

bool X11Desktop::clickAt(QPoint global)
{
    // Stops at the first step that fails, so a failed move sends no click.
    return moveTo(global) && press() && release();
}

bool X11Desktop::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // The application under test must see the input as it comes: keep its
    // event loop running while xdotool works, and a little after. The
    // deadline is generous: a busy machine may take seconds to start it.
    QDeadlineTimer deadline(30000);
    // waitForFinished() also gives false for a process that ended while the
    // events ran; only the state tells that from a time-out.
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(10)) {
        // Events run in 10 ms slices between 10 ms waits, so neither xdotool nor the application
        // stalls the other.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // On time-out the process is killed and given up to a second to end before the call fails.
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(1000);
            qWarning("xdotool %s: did not finish within 30 s", qPrintable(arguments.join(' ')));
            return false;
        }
    }
    // A program that cannot start leaves the loop at once as NotRunning; this reports that apart
    // from a bad exit.
    if (process.error() == QProcess::FailedToStart) {
        qWarning("xdotool %s: %s", qPrintable(arguments.join(' ')), qPrintable(process.errorString()));
        return false;
    }
    // 150 ms more of events let input sent just before xdotool exits reach the widgets before the
    // caller checks.
    QDeadlineTimer settle(150);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A crash or a nonzero exit code fails the call and prints xdotool's error output.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("xdotool %s: %s", qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}
