#pragma once
// The X server and window manager that a test window lives on, as the user
// sees them: the properties the window manager reads and writes on a window,
// and real pointer input (through xdotool), so a test checks what reaches the
// window manager rather than what Qt was asked for.

#include <QByteArray>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

class X11Desktop {
public:
    // Why X11 tests cannot run here (not on the xcb platform, no window
    // manager, no xdotool); empty when they can.
    static QString unavailableReason();

    // The client window of a top-level widget on the X server (0 if none yet).
    static uint32_t windowOf(const QWidget *widget);

    // A window's property as 32-bit items or as bytes; nullopt when unset.
    static std::optional<std::vector<uint32_t>> cardinals(uint32_t window, const char *property);
    static std::optional<QByteArray> bytes(uint32_t window, const char *property);
    // The names of the atoms in an ATOM property (for _NET_WM_STATE).
    static QStringList atomNames(uint32_t window, const char *property);

    // _MOTIF_WM_HINTS' decorations, when the hints carry them.
    static std::optional<uint32_t> motifDecorations(uint32_t window);
    // _NET_FRAME_EXTENTS as left, top, right, bottom; nullopt while unset.
    static std::optional<QMargins> frameExtents(uint32_t window);
    // WM_STATE: 1 normal, 3 iconic, 0 withdrawn.
    static uint32_t wmState(uint32_t window);
    // Where the window's content is on the screen, asked of the X server.
    static QRect geometry(uint32_t window);
    static bool isViewable(uint32_t window);

    // Asks the window manager to close the window, as a task bar or a pager
    // does (_NET_CLOSE_WINDOW); the window manager then asks the window.
    static void askToClose(uint32_t window);

    // Real pointer input, while the caller's event loop keeps running.
    static bool moveTo(QPoint global);
    static bool press();
    static bool release();
    static bool clickAt(QPoint global);

private:
    static bool xdotool(const QStringList &arguments);
};
