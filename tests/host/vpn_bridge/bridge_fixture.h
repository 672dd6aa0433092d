#pragma once
// A main window on the offscreen platform with the application's end of its
// three channels, over the engine's real messenger and codec. Every status word
// and log line the application end receives goes into one timeline.

#include "main_flutter_window.h"

#include "codec/standard_codec.h"
#include "vpn_backend/vpn_backend.h"
#include "security_testing/in_memory_keychain.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char *kServiceChannel = "vor.idevuzezuduzo.rov/ikev2service";
inline constexpr const char *kStatusChannel = "vor.idevuzezuduzo.rov/ikev2status";
inline constexpr const char *kLogChannel = "vor.idevuzezuduzo.rov/ikev2log";

// Stands in for the VPN service when a test wants only the request's own events:
// records starts and stops and reports no status by itself.
class QuietBackend : public VpnBackend {
public:
    std::optional<std::string> start(const VpnTunnelConfiguration &configuration) override;
    bool stop() override;
    int starts() const;
    int stops() const;
    std::string lastPassword() const;

private:
    mutable std::mutex mutex_;
    int starts_ = 0;
    int stops_ = 0;
    std::string lastPassword_;
};

class BridgeFixture {
public:
    // Per test: a fresh VPN system (quiet backend), an in-memory keychain, an
    // empty configuration folder, and a new awake window.
    void setUp();
    void tearDown();

    MainFlutterWindow *window() const { return window_.get(); }
    void destroyWindow() { window_.reset(); }
    BinaryMessenger *applicationMessenger() const;

    // The application end of the event channels, spoken by hand so that tests
    // can listen and cancel in any order. Both wait for the host's reply and
    // give it as text ("ok" or the error).
    QString listen(const char *channel);
    QString cancel(const char *channel);

    // Calls a method as the application code does and gives the answer as text:
    // the value, "not implemented", or "CODE / message / details".
    QString invoke(const std::string &method, const EncodableValue &arguments = {});

    // Waits until everything sent so far has reached the application end, then
    // gives the timeline as "status: word" and "log: line" entries, and clears it.
    QStringList takeEvents();

    // Lines printed on standard output since the last call.
    QStringList takePrinted();

    // Called on the main thread with each event as it arrives ("status: word",
    // "log: line"), for waits that want to wake on the event itself.
    std::function<void(const QString &event)> onEvent;

    std::shared_ptr<InMemoryKeychain> keychain;
    QuietBackend *backend = nullptr;
    QString preferencesPath() const;

private:
    void record(const char *channel, const ByteBuffer &message);

    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<MainFlutterWindow> window_;
    QStringList events_;
    std::mutex printedMutex_;
    QStringList printed_;
    int sentinel_ = 0;
};

QString answerText(const EncodableValue &value);
