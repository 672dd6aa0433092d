#pragma once
// The host's only window: hosts the Flutter view and, when it wakes from the
// interface file, joins the host to the application code (the VPN service
// channel, the status and log event channels, the status observer, the plugins).
// It is also the home of every VPN and keychain operation of the host.

#include "appkit/window.h"
#include "engine/host_channels.h"
#include "weak_window.h"

#include <QPointer>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A keychain item's persistent reference: opaque bytes.
using PasswordReference = std::vector<uint8_t>;

class MainFlutterWindow : public NSWindow, public FlutterStreamHandler {
    Q_OBJECT
public:
    MainFlutterWindow();
    ~MainFlutterWindow() override;

    NSWindow *initWithContentRect(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing,
                                  bool defer) override;
    void awakeFromNib() override;

    // The event sinks (empty: nobody listens). Written on the main thread, read
    // by the senders on worker threads, hence the lock inside.
    virtual FlutterEventSink statusEventSink() const;
    virtual void setStatusEventSink(FlutterEventSink sink);
    virtual FlutterEventSink logEventSink() const;
    virtual void setLogEventSink(FlutterEventSink sink);

    // Tunnel control.
    virtual void connectVpn(const std::string &server, const std::string &username,
                            const std::string &password, FlutterResult result);
    virtual void disconnectVpn(FlutterResult result);

    // Status and log events.
    virtual void vpnStatusDidChange();
    virtual void sendVpnStatus(const std::string &status);
    virtual void sendVpnLog(const std::string &message);

    // The VPN password in the keychain.
    virtual std::optional<PasswordReference> storePasswordInKeychain(const std::string &password);
    virtual std::optional<PasswordReference>
    updatePasswordInKeychain(const std::vector<uint8_t> &passwordData);
    virtual std::optional<PasswordReference> fetchPasswordReference();

    // FlutterStreamHandler, for both event channels.
    std::optional<FlutterError> onListenWithArguments(const EncodableValue &arguments,
                                                      FlutterEventSink events) override;
    std::optional<FlutterError> onCancelWithArguments(const EncodableValue &arguments) override;

    const std::string &keychainGroup() const { return keychainGroup_; }
    const std::string &accountIdentifier() const { return accountIdentifier_; }
    const std::string &serviceIdentifier() const { return serviceIdentifier_; }

    // For the completions that run on worker threads.
    WeakMainFlutterWindow weakSelf() const { return WeakMainFlutterWindow(lifetime_); }

private:
    std::shared_ptr<WindowLifetime> lifetime_ = std::make_shared<WindowLifetime>(this);

    // Constants, set by the initializer.
    std::string keychainGroup_;
    std::string accountIdentifier_;
    std::string serviceIdentifier_;

    mutable std::mutex sinkMutex_;
    FlutterEventSink statusEventSink_;
    FlutterEventSink logEventSink_;
};

// The method-call handler of the VPN service channel. It holds the window
// weakly and never keeps it alive.
void handleMethodCall(const QPointer<MainFlutterWindow> &window, const FlutterMethodCall &call,
                      FlutterResult result);
