#include "appkit/window.h"

#include "appkit/class_registry.h"
#include "engine/flutter_engine.h"

#include <QGuiApplication>
#include <QVBoxLayout>

NS_REGISTER_CLASS(NSWindow);

NSWindow::NSWindow()
    : QWidget(nullptr, Qt::Window)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

NSWindow::~NSWindow()
{
    releaseContentViewController();
}

NSWindow *NSWindow::initWithContentRect(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType, bool)
{
    setStyleMask(style);
    setGeometry(NSRectToQRect(contentRect));
    return this;
}

void NSWindow::awakeFromNib()
{
}

NSRect NSWindow::frame() const
{
    return NSRectFromQRect(geometry());
}

void NSWindow::setFrame(NSRect frame, bool display)
{
    setGeometry(NSRectToQRect(frame));
    if (display)
        update();
}

void NSWindow::setStyleMask(NSWindowStyleMask style)
{
    styleMask_ = style;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (style == NSWindowStyleMaskBorderless) {
        flags |= Qt::FramelessWindowHint;
    } else {
        if (style & NSWindowStyleMaskTitled)
            flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (style & NSWindowStyleMaskClosable)
            flags |= Qt::WindowCloseButtonHint;
        if (style & NSWindowStyleMaskMiniaturizable)
            flags |= Qt::WindowMinimizeButtonHint;
        if (style & NSWindowStyleMaskResizable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    // setWindowFlags hides a shown window; keep it where it was.
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

void NSWindow::setContentViewController(FlutterViewController *controller)
{
    if (controller == contentViewController_)
        return;
    releaseContentViewController();
    if (!controller)
        return;
    controller->setParent(this);
    contentViewController_ = controller;
    QWidget *view = controller->view();
    contentView_ = view;
    if (view) {
        const QSize viewSize = view->size();
        layout_->addWidget(view);
        view->show();
        resize(viewSize);
    }
}

FlutterViewController *NSWindow::contentViewController() const
{
    return contentViewController_.data();
}

void NSWindow::releaseContentViewController()
{
    // The controller goes first: its engine may own the view, and the view must
    // not be deleted twice (once by the engine, once as our child).
    delete contentViewController_.data();
    contentViewController_ = nullptr;
    if (QWidget *view = contentView_.data()) {
        layout_->removeWidget(view);
        delete view;
    }
    contentView_ = nullptr;
}

void NSWindow::makeKeyAndOrderFront(QObject *)
{
    show();
    // The offscreen platform (tests) has no stacking order and says so on every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

void NSWindow::orderFrontAtLaunch()
{
    if (contentViewController_) {
        // Neither mapped nor painted until shown again (QWidget::show after
        // the attribute is cleared).
        setAttribute(Qt::WA_DontShowOnScreen);
        setUpdatesEnabled(false);
    }
    makeKeyAndOrderFront();
}

void NSWindow::orderOut(QObject *)
{
    hide();
}
