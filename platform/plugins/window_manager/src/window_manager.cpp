/*
 * Client side of the window manager method channel. Each async method packs its arguments into a
 * map, sends them through invoke, and for queries checks the type of the answer, throwing an
 * Exception when it is malformed. Window events arrive as onEvent calls on a handler that
 * listenForEvents installs once per messenger; ensureInitialized and addListener both call it. The
 * handler dispatches each event to the WindowListener pointers kept in the shared Listeners list.
 * It reaches that list only through a weak pointer, so events that come after the list is freed
 * are acknowledged and dropped.
 */
#include "window_manager/window_manager.h"

#include "async/coroutines.h"
#include "async/exception.h"
#include "engine/application_channels.h"
#include "window_manager/window_manager_channel.h"

#include <algorithm>

WindowManager windowManager;

// Held through a shared_ptr so the channel handler can keep a weak_ptr to it instead of owning it.
struct WindowManager::Listeners {
    std::vector<WindowListener *> list;

    bool contains(WindowListener *listener) const
    {
        return std::find(list.begin(), list.end(), listener) != list.end();
    }

    // For example, "resize" selects onWindowResize, which each listener gets before
    // onWindowEvent("resize"). An unknown name such as "hover" leaves the handler null, so only
    // onWindowEvent runs.
    void dispatch(const std::string &eventName)
    {
        using Handler = void (WindowListener::*)();
        static const std::pair<const char *, Handler> handlers[] = {
            {"close", &WindowListener::onWindowClose},
            {"focus", &WindowListener::onWindowFocus},
            {"blur", &WindowListener::onWindowBlur},
            {"maximize", &WindowListener::onWindowMaximize},
            {"unmaximize", &WindowListener::onWindowUnmaximize},
            {"minimize", &WindowListener::onWindowMinimize},
            {"restore", &WindowListener::onWindowRestore},
            {"resize", &WindowListener::onWindowResize},
            {"move", &WindowListener::onWindowMove},
            {"enter-full-screen", &WindowListener::onWindowEnterFullScreen},
            {"leave-full-screen", &WindowListener::onWindowLeaveFullScreen},
        };
        Handler handler = nullptr;
        // There is no break, but the names in the table are distinct, so at most one entry
        // matches.
        for (const auto &[name, method] : handlers)
            if (eventName == name)
                handler = method;
        // A listener may add or remove listeners while it is being told: tell
        // those registered now, skipping any removed meanwhile.
        const std::vector<WindowListener *> snapshot = list;
        for (WindowListener *listener : snapshot) {
            // A listener removed by an earlier listener during this same dispatch is skipped here.
            if (!contains(listener))
                continue;
            // A throwing listener is reported, and the remaining listeners are still told.
            try {
                if (handler)
                    (listener->*handler)();
                listener->onWindowEvent(eventName);
            } catch (...) {
                reportUnhandledError(std::current_exception());
            }
        }
    }
};

namespace {

// Shared by setMinimumSize and setMaximumSize, which send the same width and height keys.
EncodableValue sizeArguments(const QSizeF &size)
{
    return EncodableMap{{"width", size.width()}, {"height", size.height()}};
}

// Any answer that is not a bool throws, and the message names the method and gives the answer's
// text.
bool boolAnswer(const EncodableValue &answer, const char *method)
{
    if (const bool *value = answer.getIf<bool>())
        return *value;
    throw Exception(std::string("Malformed answer to ") + method +
                    " from the window manager: " + answer.toString());
}

double numberIn(const EncodableMap &map, const char *key)
{
    // A missing key, or a value toNumber cannot turn into a number, ends in the throw below.
    if (const EncodableValue *value = map.find(key)) {
        if (std::optional<double> number = value->toNumber())
            return *number;
    }
    throw Exception(std::string("Malformed bounds from the window manager: no number \"") + key + "\"");
}

// Holds the callback until its task is done: a coroutine lambda's captures live
// in the lambda object, which must outlive every resumption.
QCoro::Task<> runToEnd(std::function<QCoro::Task<>()> callback)
{
    co_await callback();
}

}  // namespace

WindowManager::WindowManager(BinaryMessenger *messenger)
    : messenger_(messenger)
    , screens_(messenger)
    , listeners_(std::make_shared<Listeners>())
{
}

// Arguments are built before the co_await: GCC 12 can't keep the array behind
// an initializer list alive across a suspension in the same expression.
QCoro::Task<EncodableValue> WindowManager::invoke(std::string method, EncodableValue arguments)
{
    // A new channel is built for every call from the fixed name and the messenger; nothing is
    // cached between calls.
    const MethodChannel channel(window_manager_channel::kName, messenger_);
    co_return co_await channel.invokeMethod(std::move(method), std::move(arguments));
}

void WindowManager::listenForEvents()
{
    const MethodChannel channel(window_manager_channel::kName, messenger_);
    BinaryMessenger *messenger = channel.messenger();
    // Repeated calls on the same messenger do nothing, and a null messenger installs nothing. If
    // the messenger changes, a new handler is set on the new one.
    if (!messenger || messenger == listeningOn_)
        return;
    listeningOn_ = messenger;
    std::weak_ptr<Listeners> weak = listeners_;
    channel.setMethodCallHandler([weak](MethodCall call) -> QCoro::Task<EncodableValue> {
        // This channel handles only onEvent. Any other method gets MissingPluginException.
        if (call.method != window_manager_channel::kOnEvent)
            throw MissingPluginException("No implementation found for method " + call.method);
        const auto *arguments = call.arguments.getIf<EncodableMap>();
        const EncodableValue *name = arguments ? arguments->find("eventName") : nullptr;
        const auto *eventName = name ? name->getIf<std::string>() : nullptr;
        // Arguments that are not a map, lack "eventName", or hold a non-string there all end in
        // INVALID_ARGUMENTS.
        if (!eventName)
            throw PlatformException("INVALID_ARGUMENTS",
                                    std::string("onEvent: \"eventName\" must be a text"));
        // If the Listeners object is gone, the event is still answered, but nobody is told.
        if (auto listeners = weak.lock())
            listeners->dispatch(*eventName);
        co_return EncodableValue();
    });
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    // The event handler is installed before the first request is sent.
    listenForEvents();
    co_await invoke(window_manager_channel::kEnsureInitialized, {});
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options,
                                                  std::function<QCoro::Task<>()> callback)
{
    co_await invoke(window_manager_channel::kWaitUntilReadyToShow, {});
    // The title bar style is applied first. Full screen, maximised and minimised states are then
    // undone, so the size, centring and limits below act on the window in its normal state.
    if (options.titleBarStyle)
        co_await setTitleBarStyle(*options.titleBarStyle, options.windowButtonVisibility.value_or(true));
    // Each answer is taken into a variable first: GCC 12 loses the awaited
    // task of a co_await written inside an if condition.
    const bool fullScreen = co_await isFullScreen();
    if (fullScreen)
        co_await setFullScreen(false);
    const bool maximized = co_await isMaximized();
    if (maximized)
        co_await unmaximize();
    const bool minimized = co_await isMinimized();
    if (minimized)
        co_await restore();
    // Each option is applied only when it is set. center applies only when it is explicitly true.
    if (options.size)
        co_await setSize(*options.size);
    if (options.center.value_or(false))
        co_await center();
    if (options.minimumSize)
        co_await setMinimumSize(*options.minimumSize);
    if (options.maximumSize)
        co_await setMaximumSize(*options.maximumSize);
    if (options.backgroundColor)
        co_await setBackgroundColor(*options.backgroundColor);
    if (options.skipTaskbar)
        co_await setSkipTaskbar(*options.skipTaskbar);
    if (options.title)
        co_await setTitle(*options.title);
    // The callback is started but not awaited, so this task ends before the callback does.
    // runToEnd keeps the callback alive while it runs.
    if (callback)
        startWithoutWaiting(runToEnd(std::move(callback)));
}

QCoro::Task<> WindowManager::setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility)
{
    // Any style other than hidden is sent as "normal".
    const std::string name = style == TitleBarStyle::hidden ? "hidden" : "normal";
    const EncodableValue arguments =
        EncodableMap{{"titleBarStyle", name}, {"windowButtonVisibility", windowButtonVisibility}};
    co_await invoke(window_manager_channel::kSetTitleBarStyle, arguments);
}

QCoro::Task<bool> WindowManager::isFullScreen()
{
    co_return boolAnswer(co_await invoke(window_manager_channel::kIsFullScreen, {}), "isFullScreen");
}

QCoro::Task<> WindowManager::setFullScreen(bool isFullScreen)
{
    const EncodableValue arguments = EncodableMap{{"isFullScreen", isFullScreen}};
    co_await invoke(window_manager_channel::kSetFullScreen, arguments);
}

QCoro::Task<bool> WindowManager::isMaximized()
{
    co_return boolAnswer(co_await invoke(window_manager_channel::kIsMaximized, {}), "isMaximized");
}

QCoro::Task<> WindowManager::unmaximize()
{
    co_await invoke(window_manager_channel::kUnmaximize, {});
}

QCoro::Task<bool> WindowManager::isMinimized()
{
    co_return boolAnswer(co_await invoke(window_manager_channel::kIsMinimized, {}), "isMinimized");
}

QCoro::Task<> WindowManager::restore()
{
    co_await invoke(window_manager_channel::kRestore, {});
}

QCoro::Task<QRectF> WindowManager::getBounds()
{
    // The answer must be a map holding all four numbers x, y, width and height. Otherwise an
    // Exception is thrown.
    const EncodableValue answer = co_await invoke(window_manager_channel::kGetBounds, {});
    const auto *map = answer.getIf<EncodableMap>();
    if (!map)
        throw Exception("Malformed bounds from the window manager: " + answer.toString());
    co_return QRectF(numberIn(*map, "x"), numberIn(*map, "y"), numberIn(*map, "width"),
                     numberIn(*map, "height"));
}

QCoro::Task<> WindowManager::setSize(QSizeF size, bool animate)
{
    const EncodableValue arguments =
        EncodableMap{{"width", size.width()}, {"height", size.height()}, {"animate", animate}};
    co_await invoke(window_manager_channel::kSetSize, arguments);
}

QCoro::Task<> WindowManager::center()
{
    // Sends the visible area of the primary display, which leaves out areas such as panels, so the
    // receiver can centre the window inside it.
    const ScreenDisplay display = co_await screens_.getPrimaryDisplay();
    const EncodableValue arguments = EncodableMap{{"x", display.visiblePosition.x()},
                                                  {"y", display.visiblePosition.y()},
                                                  {"width", display.visibleSize.width()},
                                                  {"height", display.visibleSize.height()}};
    co_await invoke(window_manager_channel::kCenter, arguments);
}

QCoro::Task<> WindowManager::setMinimumSize(QSizeF size)
{
    co_await invoke(window_manager_channel::kSetMinimumSize, sizeArguments(size));
}

QCoro::Task<> WindowManager::setMaximumSize(QSizeF size)
{
    co_await invoke(window_manager_channel::kSetMaximumSize, sizeArguments(size));
}

QCoro::Task<> WindowManager::setBackgroundColor(QColor color)
{
    // rgba() packs alpha, red, green and blue into 32 bits. Widening to int64_t keeps large values
    // positive: opaque white 0xFFFFFFFF goes as 4294967295, not -1.
    const EncodableValue arguments = EncodableMap{{"color", int64_t(color.rgba())}};
    co_await invoke(window_manager_channel::kSetBackgroundColor, arguments);
}

QCoro::Task<> WindowManager::setSkipTaskbar(bool isSkipTaskbar)
{
    const EncodableValue arguments = EncodableMap{{"isSkipTaskbar", isSkipTaskbar}};
    co_await invoke(window_manager_channel::kSetSkipTaskbar, arguments);
}

QCoro::Task<> WindowManager::setTitle(QString title)
{
    // QString::toStdString encodes the title as UTF-8.
    const EncodableValue arguments = EncodableMap{{"title", title.toStdString()}};
    co_await invoke(window_manager_channel::kSetTitle, arguments);
}

QCoro::Task<> WindowManager::setResizable(bool isResizable)
{
    const EncodableValue arguments = EncodableMap{{"isResizable", isResizable}};
    co_await invoke(window_manager_channel::kSetResizable, arguments);
}

QCoro::Task<> WindowManager::show()
{
    co_await invoke(window_manager_channel::kShow, {});
}

QCoro::Task<> WindowManager::focus()
{
    co_await invoke(window_manager_channel::kFocus, {});
}

QCoro::Task<> WindowManager::setPreventClose(bool isPreventClose)
{
    const EncodableValue arguments = EncodableMap{{"isPreventClose", isPreventClose}};
    co_await invoke(window_manager_channel::kSetPreventClose, arguments);
}

QCoro::Task<bool> WindowManager::isPreventClose()
{
    co_return boolAnswer(co_await invoke(window_manager_channel::kIsPreventClose, {}), "isPreventClose");
}

QCoro::Task<> WindowManager::destroy()
{
    co_await invoke(window_manager_channel::kDestroy, {});
}

void WindowManager::addListener(WindowListener *listener)
{
    // Adding a listener also starts listening for events.
    listenForEvents();
    // A null listener is ignored. Adding the same pointer twice means it is told twice per event.
    if (listener)
        listeners_->list.push_back(listener);
}

void WindowManager::removeListener(WindowListener *listener)
{
    auto &list = listeners_->list;
    // Removes every copy of the pointer. This is also safe while a dispatch is running, because
    // dispatch checks membership before telling each listener.
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

bool WindowManager::hasListeners() const
{
    return !listeners_->list.empty();
}
