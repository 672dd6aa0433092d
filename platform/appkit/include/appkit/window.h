#pragma once
// NSWindow: a top-level window. It is itself the top-level QWidget, so the
// content view's window() is this object and every close (close button, window
// manager, close()) arrives as an ordinary QCloseEvent that an event filter can
// refuse.

#include "appkit/geometry.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class FlutterViewController;
class QVBoxLayout;

class NSWindow : public QWidget {
    Q_OBJECT
public:
    // Allocation only: a window is ready once initWithContentRect has run.
    NSWindow();
    ~NSWindow() override;

    // The designated initializer: places the window with its content area at
    // contentRect and applies the style. Gives the window (this).
    virtual NSWindow *initWithContentRect(NSRect contentRect, NSWindowStyleMask style,
                                          NSBackingStoreType backing, bool defer);
    // Sent once after the interface file that made the window is loaded.
    virtual void awakeFromNib();

    // The window's rectangle on screen: its content area, without the window
    // manager's decorations.
    NSRect frame() const;
    void setFrame(NSRect frame, bool display);

    NSWindowStyleMask styleMask() const { return styleMask_; }
    void setStyleMask(NSWindowStyleMask style);

    QString title() const { return windowTitle(); }
    void setTitle(const QString &title) { setWindowTitle(title); }

    // The window takes the controller (and replaces and deletes a previous one),
    // places the controller's view as its only content and, as AppKit does,
    // takes the size of that view.
    void setContentViewController(FlutterViewController *controller);
    FlutterViewController *contentViewController() const;

    void makeKeyAndOrderFront(QObject *sender = nullptr);
    void orderOut(QObject *sender = nullptr);
    // The launch's show of a window visible at launch. A window holding an
    // engine's view counts as shown from here on but goes on screen only when
    // its application shows it, so the first frame on screen is the
    // application's finished one at its final size.
    void orderFrontAtLaunch();

private:
    void releaseContentViewController();

    NSWindowStyleMask styleMask_ = NSWindowStyleMaskBorderless;
    QVBoxLayout *layout_ = nullptr;
    QPointer<FlutterViewController> contentViewController_;
    QPointer<QWidget> contentView_;
};
