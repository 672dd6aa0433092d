#pragma once
// The application half of the window manager: asynchronous requests on the
// host's top-level window, and its events for the registered listeners.

#include "codec/encodable_value.h"
#include "screen_retriever/screen_retriever.h"

#include <QColor>
#include <QCoroTask>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BinaryMessenger;

enum class TitleBarStyle { normal, hidden };

// What waitUntilReadyToShow applies before its callback; unset means untouched.
struct WindowOptions {
    std::optional<QSizeF> size;
    std::optional<bool> center;
    std::optional<QSizeF> minimumSize;
    std::optional<QSizeF> maximumSize;
    std::optional<QColor> backgroundColor;
    std::optional<bool> skipTaskbar;
    std::optional<TitleBarStyle> titleBarStyle;
    std::optional<bool> windowButtonVisibility;
    std::optional<QString> title;
};

// Receives the window's events. The plugin calls every listener for each event
// and waits for none of them; every event is ignored unless overridden.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    // A close request (close button, window manager, shortcut). With
    // prevent-close on, the window stays open and this is all that happens.
    virtual void onWindowClose() {}
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    virtual void onWindowResize() {}
    virtual void onWindowMove() {}
    virtual void onWindowEnterFullScreen() {}
    virtual void onWindowLeaveFullScreen() {}
    // Every event by its name ("close", "focus", ...), after the method above.
    virtual void onWindowEvent(const std::string &eventName) { (void)eventName; }
};

class WindowManager {
public:
    // nullptr: the running engine's messenger, looked up at each call.
    explicit WindowManager(BinaryMessenger *messenger = nullptr);

    // Connects to the host half and starts taking the window's events.
    QCoro::Task<> ensureInitialized();

    // Waits until the window can be shown, then applies `options` one after the
    // other (title-bar style; full screen, maximised and minimised undone;
    // size; centre; minimum and maximum size; background colour; skip-taskbar;
    // title) and calls `callback` without waiting for it.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options = {},
                                       std::function<QCoro::Task<>()> callback = {});

    QCoro::Task<> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility = true);
    QCoro::Task<bool> isFullScreen();
    QCoro::Task<> setFullScreen(bool isFullScreen);
    QCoro::Task<bool> isMaximized();
    QCoro::Task<> unmaximize();
    QCoro::Task<bool> isMinimized();
    QCoro::Task<> restore();
    // The window's frame on the screen.
    QCoro::Task<QRectF> getBounds();
    QCoro::Task<> setSize(QSizeF size, bool animate = false);
    // Places the window at the centre of the primary screen's visible area.
    QCoro::Task<> center();
    QCoro::Task<> setMinimumSize(QSizeF size);
    QCoro::Task<> setMaximumSize(QSizeF size);
    QCoro::Task<> setBackgroundColor(QColor color);
    QCoro::Task<> setSkipTaskbar(bool isSkipTaskbar);
    QCoro::Task<> setTitle(QString title);
    QCoro::Task<> setResizable(bool isResizable);
    // Shows the window and activates it.
    QCoro::Task<> show();
    QCoro::Task<> focus();
    QCoro::Task<> setPreventClose(bool isPreventClose);
    QCoro::Task<bool> isPreventClose();
    // Closes the window whatever prevent-close says; the last window gone, the
    // application ends.
    QCoro::Task<> destroy();

    // Listeners are not owned; remove one before it is destroyed.
    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);
    bool hasListeners() const;

private:
    struct Listeners;
    QCoro::Task<EncodableValue> invoke(std::string method, EncodableValue arguments);
    void listenForEvents();

    BinaryMessenger *messenger_;
    ScreenRetriever screens_;
    // Shared with the channel's handler, which may outlive this object.
    std::shared_ptr<Listeners> listeners_;
    BinaryMessenger *listeningOn_ = nullptr;
};

// The application's instance, on the running engine.
extern WindowManager windowManager;
