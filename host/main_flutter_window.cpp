#include "main_flutter_window.h"

#include "appkit/class_registry.h"
#include "appkit/notification_center.h"
#include "contracts/ikev2_channels.h"
#include "engine/flutter_engine.h"
#include "network_extension/ne_vpn_connection.h"
#include "plugin_registrant.h"

NS_REGISTER_CLASS(MainFlutterWindow);

MainFlutterWindow::MainFlutterWindow() = default;

MainFlutterWindow::~MainFlutterWindow()
{
    // A completion on a worker thread may be using the window right now: wait
    // for it, and let no later one find the window.
    lifetime_->end();
    // Status notifications come on worker threads: none may reach a window
    // whose members are going.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

NSWindow *MainFlutterWindow::initWithContentRect(NSRect contentRect, NSWindowStyleMask style,
                                                 NSBackingStoreType backing, bool defer)
{
    keychainGroup_ = "K4082617WT.vor.idevuzezuduzo.rov.keychain-group";
    accountIdentifier_ = "VPNCredentials";
    serviceIdentifier_ = "vor.idevuzezuduzo.rov";
    {
        std::lock_guard lock(sinkMutex_);
        statusEventSink_ = nullptr;
        logEventSink_ = nullptr;
    }
    return NSWindow::initWithContentRect(contentRect, style, backing, defer);
}

void MainFlutterWindow::awakeFromNib()
{
    auto *flutterViewController = new FlutterViewController();
    // Installing the view resizes the window to the view: keep the interface file's frame.
    const NSRect windowFrame = frame();
    setContentViewController(flutterViewController);
    setFrame(windowFrame, true);

    BinaryMessenger *messenger = flutterViewController->engine()->binaryMessenger();
    auto serviceChannel = FlutterMethodChannel::methodChannelWithName(ikev2::kServiceChannel, messenger);
    auto statusChannel = FlutterEventChannel::eventChannelWithName(ikev2::kStatusChannel, messenger);
    auto logChannel = FlutterEventChannel::eventChannelWithName(ikev2::kLogChannel, messenger);
    statusChannel->setStreamHandler(this);
    logChannel->setStreamHandler(this);

    QPointer<MainFlutterWindow> weakSelf(this);
    serviceChannel->setMethodCallHandler([weakSelf](const FlutterMethodCall &call, FlutterResult result) {
        handleMethodCall(weakSelf, call, std::move(result));
    });

    NSNotificationCenter::defaultCenter()->addObserver(this, &MainFlutterWindow::vpnStatusDidChange,
                                                       NEVPNStatusDidChangeNotification);

    registerPlugins(flutterViewController);

    NSWindow::awakeFromNib();
    // The channel objects go here; their handlers stay on the messenger.
}

FlutterEventSink MainFlutterWindow::statusEventSink() const
{
    std::lock_guard lock(sinkMutex_);
    return statusEventSink_;
}

void MainFlutterWindow::setStatusEventSink(FlutterEventSink sink)
{
    std::lock_guard lock(sinkMutex_);
    statusEventSink_ = std::move(sink);
}

FlutterEventSink MainFlutterWindow::logEventSink() const
{
    std::lock_guard lock(sinkMutex_);
    return logEventSink_;
}

void MainFlutterWindow::setLogEventSink(FlutterEventSink sink)
{
    std::lock_guard lock(sinkMutex_);
    logEventSink_ = std::move(sink);
}
