#pragma once
// The host half of the window manager: carries out the application's window
// requests on the host's real top-level window (the window of the registrar's
// view) and reports that window's events back on the same channel, as the
// method "onEvent" with {"eventName": ...}.

#include "window_manager/window_manager_channel.h"
#include "codec/encodable_value.h"
#include "engine/host_channels.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <string>
#include <vector>

class FlutterPluginRegistrar;
class QVariantAnimation;
class WindowButtons;

// One request the plugin carried out, as it arrived.
struct WindowOperation {
    std::string method;
    EncodableValue arguments;
};

class WindowManagerPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannelName = window_manager_channel::kName;

    // Serves the channel for the registrar's view; replaces a plugin already
    // registered for the same view.
    static void registerWithRegistrar(FlutterPluginRegistrar *registrar);

    // The plugin serving `view`, or nullptr.
    static WindowManagerPlugin *forView(const QWidget *view);

    // Test interface: every request carried out by any instance, in order.
    static std::vector<WindowOperation> recordedOperations();
    static QStringList recordedOperationNames();
    static void clearRecordedOperations();

    // The window the requests act on: the view's top-level window (nullptr once gone).
    QWidget *window() const;
    bool isPreventClose() const { return preventClose_; }
    bool isResizable() const { return resizable_; }
    bool isSkipTaskbar() const { return skipTaskbar_; }
    bool isTitleBarHidden() const { return titleBarHidden_; }
    QColor backgroundColor() const { return backgroundColor_; }
    // Our close, minimise and maximise buttons, shown with the hidden title bar.
    QWidget *windowButtons() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowManagerPlugin(FlutterPluginRegistrar *registrar, QWidget *view);
    void handle(const FlutterMethodCall &call, const FlutterResult &result);
    // Carries out one request; answers through `result` (now or later).
    void perform(const std::string &method, const EncodableValue &arguments, const FlutterResult &result);
    void trackWindow();
    void emitEvent(const char *eventName);
    void setTitleBarStyle(bool hidden, bool buttonsVisible);
    void replaceWindowFlags(Qt::WindowFlags flags);
    // Gives the window `size` whatever the limits say: they hold the user's
    // resizing, not the application's requests.
    void resizeWindow(QSize size);
    // Hands the limits to the window system for the user's resizing, widened
    // to take in the current size so they never snap it back.
    void constrainUserResizing();
    void placeWindowButtons();
    // Puts an empty title on the window system as empty, not as the program's name.
    void showTitle();
    // Makes a window kept off screen ready to be shown on screen.
    void putOnScreen();

    FlutterPluginRegistrar *registrar_;
    QPointer<QWidget> view_;
    QPointer<QWidget> window_;  // the window our event filter is on
    QPointer<WindowButtons> buttons_;
    QPointer<QVariantAnimation> sizeAnimation_;
    bool preventClose_ = false;
    bool destroying_ = false;
    bool resizable_ = true;
    bool skipTaskbar_ = false;
    bool titleBarHidden_ = false;
    bool buttonsVisible_ = true;
    bool resizing_ = false;  // inside resizeWindow
    QColor backgroundColor_;
    // The limits asked for. The window's own limits are these widened to its
    // current size, or that size alone while not resizable.
    QSize minimumSize_;
    QSize maximumSize_;
};
