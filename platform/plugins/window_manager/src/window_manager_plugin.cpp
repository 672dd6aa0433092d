#include "window_manager/window_manager_plugin.h"

#include "engine/flutter_engine.h"
#include "window_buttons.h"
#include "window_manager/window_manager_channel.h"
#include "x11_window_title.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <optional>

namespace {

// A press this close to the top of a window without a title bar moves the window.
constexpr int kDragStripHeight = 28;
constexpr int kAnimationMs = 200;
// What asks the window manager for a title bar and its buttons.
constexpr Qt::WindowFlags kTitleBarHints =
    Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

std::vector<WindowOperation> &operationLog()
{
    static std::vector<WindowOperation> log;
    return log;
}

FlutterError invalidArguments(const std::string &method, const std::string &what)
{
    return FlutterError{"INVALID_ARGUMENTS", method + ": " + what, {}};
}

// Reads the arguments of one request; the first problem is kept for the answer.
class Arguments {
public:
    Arguments(const std::string &method, const EncodableValue &value)
        : method_(method)
        , map_(value.getIf<EncodableMap>())
    {
    }

    bool ok() const { return !error_; }
    FlutterError error() const { return *error_; }

    bool flag(const std::string &key)
    {
        const EncodableValue *value = find(key);
        if (const bool *b = value ? value->getIf<bool>() : nullptr)
            return *b;
        fail("\"" + key + "\" must be true or false");
        return false;
    }

    std::optional<bool> optionalFlag(const std::string &key)
    {
        if (!map_ || !map_->find(key) || map_->find(key)->isNull())
            return std::nullopt;
        return flag(key);
    }

    double number(const std::string &key, double min, double max)
    {
        const EncodableValue *value = find(key);
        const double number = value ? value->toNumber().value_or(NAN) : NAN;
        if (!std::isfinite(number) || number < min || number > max) {
            fail("\"" + key + "\" must be a number from " + std::to_string(int64_t(min)) + " to " +
                 std::to_string(int64_t(max)));
            return 0;
        }
        return number;
    }

    std::string text(const std::string &key)
    {
        const EncodableValue *value = find(key);
        if (const auto *s = value ? value->getIf<std::string>() : nullptr)
            return *s;
        fail("\"" + key + "\" must be a text");
        return {};
    }

    QSize size()
    {
        const double width = number("width", 0, QWIDGETSIZE_MAX);
        const double height = number("height", 0, QWIDGETSIZE_MAX);
        return QSize(int(std::lround(width)), int(std::lround(height)));
    }

private:
    const EncodableValue *find(const std::string &key)
    {
        if (!map_) {
            fail("the arguments must be a map");
            return nullptr;
        }
        return map_->find(key);
    }
    void fail(const std::string &what)
    {
        if (!error_)
            error_ = invalidArguments(method_, what);
    }

    std::string method_;
    const EncodableMap *map_;
    std::optional<FlutterError> error_;
};

}  // namespace

void WindowManagerPlugin::registerWithRegistrar(FlutterPluginRegistrar *registrar)
{
    QWidget *view = registrar->view();
    if (!view)
        return;
    delete forView(view);
    auto *plugin = new WindowManagerPlugin(registrar, view);
    QPointer<WindowManagerPlugin> weak(plugin);
    auto channel = FlutterMethodChannel::methodChannelWithName(kChannelName, registrar->messenger());
    channel->setMethodCallHandler([weak](const FlutterMethodCall &call, FlutterResult result) {
        if (!weak) {
            result(FlutterError{"NO_WINDOW", "The window is gone", {}});
            return;
        }
        weak->handle(call, result);
    });
}

WindowManagerPlugin *WindowManagerPlugin::forView(const QWidget *view)
{
    return view ? view->findChild<WindowManagerPlugin *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::vector<WindowOperation> WindowManagerPlugin::recordedOperations()
{
    return operationLog();
}

QStringList WindowManagerPlugin::recordedOperationNames()
{
    QStringList names;
    for (const WindowOperation &operation : operationLog())
        names << QString::fromStdString(operation.method);
    return names;
}

void WindowManagerPlugin::clearRecordedOperations()
{
    operationLog().clear();
}

WindowManagerPlugin::WindowManagerPlugin(FlutterPluginRegistrar *registrar, QWidget *view)
    : QObject(view)
    , registrar_(registrar)
    , view_(view)
{
    trackWindow();
    if (window_) {
        minimumSize_ = window_->minimumSize();
        maximumSize_ = window_->maximumSize();
        titleBarHidden_ = window_->windowFlags().testFlag(Qt::FramelessWindowHint);
    }
}

QWidget *WindowManagerPlugin::window() const
{
    return view_ ? view_->window() : nullptr;
}

QWidget *WindowManagerPlugin::windowButtons() const
{
    return buttons_.data();
}

// The view may be placed into another window after registration: follow it.
void WindowManagerPlugin::trackWindow()
{
    QWidget *current = window();
    if (current == window_)
        return;
    if (window_)
        window_->removeEventFilter(this);
    delete buttons_.data();
    window_ = current;
    if (window_)
        window_->installEventFilter(this);
    if (titleBarHidden_)
        setTitleBarStyle(true, buttonsVisible_);
}

void WindowManagerPlugin::emitEvent(const char *eventName)
{
    // Events are one-way: nobody waits for the application's answer.
    FlutterMethodChannel(kChannelName, registrar_->messenger())
        .invokeMethod(window_manager_channel::kOnEvent, EncodableMap{{"eventName", eventName}});
}

void WindowManagerPlugin::handle(const FlutterMethodCall &call, const FlutterResult &result)
{
    trackWindow();
    if (!window_) {
        result(FlutterError{"NO_WINDOW", "The window is gone", {}});
        return;
    }
    const std::string method = call.method;
    const EncodableValue arguments = call.arguments;
    perform(method, arguments, [method, arguments, result](const FlutterResultValue &answer) {
        if (std::holds_alternative<EncodableValue>(answer))
            operationLog().push_back({method, arguments});
        result(answer);
    });
}

void WindowManagerPlugin::perform(const std::string &method, const EncodableValue &value,
                                  const FlutterResult &result)
{
    QWidget *window = window_.data();
    Arguments args(method, value);
    const auto answer = [&](const EncodableValue &success) {
        if (args.ok())
            result(success);
        else
            result(args.error());
    };

    if (method == window_manager_channel::kEnsureInitialized ||
        method == window_manager_channel::kWaitUntilReadyToShow) {
        // The window exists from registration on: it is ready as soon as asked.
        answer({});
    } else if (method == window_manager_channel::kSetTitleBarStyle) {
        const std::string style = args.text("titleBarStyle");
        const bool buttonsVisible = args.optionalFlag("windowButtonVisibility").value_or(true);
        if (args.ok() && style != "hidden" && style != "normal") {
            result(invalidArguments(method, "\"titleBarStyle\" must be \"hidden\" or \"normal\""));
            return;
        }
        if (args.ok())
            setTitleBarStyle(style == "hidden", buttonsVisible);
        answer({});
    } else if (method == window_manager_channel::kIsFullScreen) {
        answer(window->isFullScreen());
    } else if (method == window_manager_channel::kSetFullScreen) {
        const bool on = args.flag("isFullScreen");
        // setWindowState, unlike showFullScreen, never shows a hidden window.
        if (args.ok())
            window->setWindowState(on ? window->windowState() | Qt::WindowFullScreen
                                      : window->windowState() & ~Qt::WindowFullScreen);
        answer({});
    } else if (method == window_manager_channel::kIsMaximized) {
        answer(window->isMaximized());
    } else if (method == window_manager_channel::kUnmaximize) {
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
        answer({});
    } else if (method == window_manager_channel::kIsMinimized) {
        answer(window->isMinimized());
    } else if (method == window_manager_channel::kRestore) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        answer({});
    } else if (method == window_manager_channel::kGetBounds) {
        const QRect frame = window->frameGeometry();
        answer(EncodableMap{{"x", double(frame.x())},
                            {"y", double(frame.y())},
                            {"width", double(frame.width())},
                            {"height", double(frame.height())}});
    } else if (method == window_manager_channel::kSetSize) {
        const QSize size = args.size();
        const bool animate = args.optionalFlag("animate").value_or(false);
        if (!args.ok()) {
            result(args.error());
            return;
        }
        delete sizeAnimation_.data();
        if (!animate || !window->isVisible()) {
            resizeWindow(size);
            result(EncodableValue());
            return;
        }
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(QSizeF(window->size()));
        animation->setEndValue(QSizeF(size));
        animation->setDuration(kAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &step) { resizeWindow(step.toSizeF().toSize()); });
        // The answer comes when the window has its new size, also when a later
        // request cuts the animation short.
        connect(animation, &QObject::destroyed, this, [this, size, result] {
            resizeWindow(size);
            result(EncodableValue());
        });
        connect(animation, &QVariantAnimation::finished, animation, &QObject::deleteLater);
        sizeAnimation_ = animation;
        animation->start();
    } else if (method == window_manager_channel::kCenter) {
        // The area to centre in: the screen as the screen-information plugin
        // gave it to the application.
        const double x = args.number("x", -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const double y = args.number("y", -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const double width = args.number("width", 0, QWIDGETSIZE_MAX);
        const double height = args.number("height", 0, QWIDGETSIZE_MAX);
        if (args.ok()) {
            const QSize frame = window->frameGeometry().size();
            window->move(int(std::lround(x + (width - frame.width()) / 2)),
                         int(std::lround(y + (height - frame.height()) / 2)));
        }
        answer({});
    } else if (method == window_manager_channel::kSetMinimumSize ||
               method == window_manager_channel::kSetMaximumSize) {
        const QSize size = args.size();
        if (args.ok()) {
            (method == window_manager_channel::kSetMinimumSize ? minimumSize_ : maximumSize_) = size;
            constrainUserResizing();
        }
        answer({});
    } else if (method == window_manager_channel::kSetBackgroundColor) {
        const double argb = args.number("color", 0, 0xFFFFFFFFu);
        if (args.ok()) {
            backgroundColor_ = QColor::fromRgba(QRgb(uint32_t(argb)));
            // A see-through window needs a translucent surface; the content
            // draws its own background over it.
            window->setAttribute(Qt::WA_TranslucentBackground, backgroundColor_.alpha() < 255);
            QPalette palette = window->palette();
            palette.setColor(QPalette::Window, backgroundColor_);
            window->setPalette(palette);
            window->setAutoFillBackground(backgroundColor_.alpha() == 255);
            window->update();
        }
        answer({});
    } else if (method == window_manager_channel::kSetSkipTaskbar) {
        const bool skip = args.flag("isSkipTaskbar");
        if (args.ok() && skip != skipTaskbar_) {
            skipTaskbar_ = skip;
            // Window managers leave tool windows out of the task bar.
            const Qt::WindowFlags flags =
                (window->windowFlags() & ~Qt::WindowType_Mask) | (skip ? Qt::Tool : Qt::Window);
            replaceWindowFlags(flags);
        }
        answer({});
    } else if (method == window_manager_channel::kSetTitle) {
        const std::string title = args.text("title");
        if (args.ok()) {
            window->setWindowTitle(QString::fromStdString(title));
            // Also when the title does not change: the window system may hold
            // another one (Qt's X11 platform puts the program's name for an
            // empty title).
            showTitle();
        }
        answer({});
    } else if (method == window_manager_channel::kSetResizable) {
        const bool resizable = args.flag("isResizable");
        if (args.ok()) {
            resizable_ = resizable;
            constrainUserResizing();
            if (buttons_)
                buttons_->setZoomEnabled(resizable_);
        }
        answer({});
    } else if (method == window_manager_channel::kShow) {
        putOnScreen();
        window->show();
        window->raise();
        window->activateWindow();
        answer({});
    } else if (method == window_manager_channel::kFocus) {
        window->raise();
        window->activateWindow();
        answer({});
    } else if (method == window_manager_channel::kSetPreventClose) {
        const bool prevent = args.flag("isPreventClose");
        if (args.ok())
            preventClose_ = prevent;
        answer({});
    } else if (method == window_manager_channel::kIsPreventClose) {
        answer(preventClose_);
    } else if (method == window_manager_channel::kDestroy) {
        // Answered first: once the last window is gone the application ends.
        answer({});
        // A window that deletes itself on close takes this plugin with it.
        const QPointer<WindowManagerPlugin> self(this);
        destroying_ = true;
        window->close();
        if (self)
            destroying_ = false;
    } else {
        result(FlutterMethodNotImplemented);
    }
}

void WindowManagerPlugin::setTitleBarStyle(bool hidden, bool buttonsVisible)
{
    titleBarHidden_ = hidden;
    buttonsVisible_ = buttonsVisible;
    if (!window_)
        return;
    Qt::WindowFlags flags = window_->windowFlags();
    if (hidden) {
        // Qt drops the frameless hint from a window that also asks for title
        // buttons, so the window manager would still draw its title bar: ask
        // for none of them.
        flags &= ~(kTitleBarHints | Qt::CustomizeWindowHint);
        flags |= Qt::FramelessWindowHint;
    } else {
        flags &= ~Qt::FramelessWindowHint;
        flags |= Qt::CustomizeWindowHint | kTitleBarHints;
    }
    replaceWindowFlags(flags);

    if (hidden && buttonsVisible) {
        if (!buttons_)
            buttons_ = new WindowButtons(window_);
        buttons_->setZoomEnabled(resizable_);
        buttons_->place();
        buttons_->show();
    } else if (buttons_) {
        buttons_->hide();
    }
}

void WindowManagerPlugin::replaceWindowFlags(Qt::WindowFlags flags)
{
    if (!window_ || window_->windowFlags() == flags)
        return;
    QWindow *handle = window_->windowHandle();
    if (handle && window_->testAttribute(Qt::WA_WState_Created)) {
        // A window that exists on the window system takes the new flags in
        // place: its decorations change while it stays mapped where it is.
        // QWidget::setWindowFlags would hide it and map it again, which the
        // window manager takes for a new window.
        window_->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    window_->setWindowFlags(flags);
}

void WindowManagerPlugin::putOnScreen()
{
    // A window shown off screen (one held until its application shows it)
    // is hidden first: Qt maps a window when it is shown.
    if (!window_ || !window_->testAttribute(Qt::WA_DontShowOnScreen))
        return;
    if (window_->isVisible())
        window_->hide();
    window_->setAttribute(Qt::WA_DontShowOnScreen, false);
    window_->setUpdatesEnabled(true);
}

void WindowManagerPlugin::resizeWindow(QSize size)
{
    if (!window_)
        return;
    // QWidget::resize keeps within the widget's limits: lift them for the
    // request, then put them back around the new size.
    resizing_ = true;
    window_->setMinimumSize(QSize(0, 0));
    window_->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    window_->resize(size);
    resizing_ = false;
    constrainUserResizing();
}

void WindowManagerPlugin::constrainUserResizing()
{
    if (!window_)
        return;
    const QSize current = window_->size();
    // A window the application sized outside the limits stays so; the user
    // can only resize it towards them, never further out.
    const QSize lowest = resizable_ ? minimumSize_.boundedTo(current) : current;
    const QSize highest = resizable_ ? maximumSize_.expandedTo(current) : current;
    // Both ranges hold the current size, so neither call resizes the window,
    // and maximum first never leaves the minimum above it.
    window_->setMaximumSize(highest);
    window_->setMinimumSize(lowest);
}

void WindowManagerPlugin::showTitle()
{
    if (window_ && window_->testAttribute(Qt::WA_WState_Created) && window_->windowTitle().isEmpty())
        clearX11WindowTitle(window_->windowHandle());
}

void WindowManagerPlugin::placeWindowButtons()
{
    if (buttons_ && buttons_->isVisible())
        buttons_->place();
}

bool WindowManagerPlugin::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::Close:
        if (destroying_)
            break;
        emitEvent("close");
        if (preventClose_) {
            // Whoever asked (our button, the window manager, a shortcut,
            // close()), the window stays; the application decides.
            event->ignore();
            return true;
        }
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = window_->windowState();
        const auto changed = [&](Qt::WindowState state) {
            return before.testFlag(state) != now.testFlag(state);
        };
        if (changed(Qt::WindowMinimized))
            emitEvent(now.testFlag(Qt::WindowMinimized) ? "minimize" : "restore");
        if (changed(Qt::WindowMaximized))
            emitEvent(now.testFlag(Qt::WindowMaximized) ? "maximize" : "unmaximize");
        if (changed(Qt::WindowFullScreen))
            emitEvent(now.testFlag(Qt::WindowFullScreen) ? "enter-full-screen" : "leave-full-screen");
        break;
    }
    case QEvent::WindowActivate:
        emitEvent("focus");
        break;
    case QEvent::WindowDeactivate:
        emitEvent("blur");
        break;
    case QEvent::Resize:
        emitEvent("resize");
        placeWindowButtons();
        // The user (or the window system) resized it: tighten the limits
        // around the new size. A maximised or full-screen window keeps them
        // for its normal size.
        if (!resizing_ && !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            constrainUserResizing();
        break;
    case QEvent::Move:
        emitEvent("move");
        break;
    case QEvent::WindowTitleChange:
    case QEvent::WinIdChange:
    case QEvent::Show:
        // Qt has just put its form of the title on the window system.
        showTitle();
        break;
    case QEvent::ChildAdded:
        // New content goes on top; the buttons must stay above it.
        if (buttons_)
            QMetaObject::invokeMethod(this, &WindowManagerPlugin::placeWindowButtons, Qt::QueuedConnection);
        break;
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (titleBarHidden_ && press->button() == Qt::LeftButton &&
            press->position().y() < kDragStripHeight && window_->windowHandle()) {
            window_->windowHandle()->startSystemMove();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
