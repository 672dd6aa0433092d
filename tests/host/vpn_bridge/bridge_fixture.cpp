/*
 * Implements the quiet backend and the helpers with which a test acts as the application's end of
 * the window's three channels. setUp builds a fresh world for each test: a temporary config
 * folder, a reset VPN system with the quiet backend, an in-memory keychain, captured print lines,
 * and an awake window. tearDown removes the window first and the config folder last. listen
 * installs a handler that turns each event envelope into a timeline entry through record, then
 * sends the listen call. invoke goes through a real MethodChannel and turns each outcome into
 * text. takeEvents hands over the timeline only once the VPN system is idle and the main queue has
 * run past its events.
 */
#include "bridge_fixture.h"

#include "async/coroutines.h"
#include "async/print.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "network_extension_testing/ne_testing.h"
#include "security/keychain_backend.h"

#include <QCoreApplication>
#include <QTest>

std::optional<std::string> QuietBackend::start(const VpnTunnelConfiguration &configuration)
{
    // The counters sit behind a mutex so the test can read them while the VPN system calls in from
    // another thread. Returning nullopt means no error, so every start is accepted.
    std::lock_guard lock(mutex_);
    ++starts_;
    lastPassword_ = configuration.password;
    return std::nullopt;
}

bool QuietBackend::stop()
{
    std::lock_guard lock(mutex_);
    ++stops_;
    return true;  // as a service that reports the way down itself
}

int QuietBackend::starts() const
{
    std::lock_guard lock(mutex_);
    return starts_;
}

int QuietBackend::stops() const
{
    std::lock_guard lock(mutex_);
    return stops_;
}

std::string QuietBackend::lastPassword() const
{
    std::lock_guard lock(mutex_);
    return lastPassword_;
}

QString answerText(const EncodableValue &value)
{
    return QString::fromStdString(value.toString());
}

void BridgeFixture::setUp()
{
    config_ = std::make_unique<QTemporaryDir>();
    // Points the configuration home at the empty temporary folder, so the saved VPN configuration
    // lands at preferencesPath and each test starts with none.
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    NEVPNTesting::reset();
    auto quiet = std::make_unique<QuietBackend>();
    backend = quiet.get();
    NEVPNTesting::setBackend(std::move(quiet));
    keychain = std::make_shared<InMemoryKeychain>();
    setKeychainBackend(keychain);

    // The print handler has its own mutex because lines can be printed from other threads; events_
    // is filled only by the message handler.
    setPrintHandler([this](std::string_view line) {
        std::lock_guard lock(printedMutex_);
        printed_ << QString::fromUtf8(line.data(), qsizetype(line.size()));
    });

    window_ = std::make_unique<MainFlutterWindow>();
    window_->initWithContentRect(NSMakeRect(0, 0, 500, 580), NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                 false);
    window_->awakeFromNib();
    // Whatever the window sent or printed while awaking is dropped, so each test's timeline and
    // printed lines start empty.
    events_.clear();
    takePrinted();
}

void BridgeFixture::tearDown()
{
    // onEvent is cleared before the window goes, so a late event cannot call into a finished
    // test's captures.
    onEvent = nullptr;
    window_.reset();
    NEVPNTesting::reset();
    setKeychainBackend(nullptr);
    setPrintHandler({});
    config_.reset();
}

BinaryMessenger *BridgeFixture::applicationMessenger() const
{
    return window_->contentViewController()->engine()->applicationMessenger();
}

QString BridgeFixture::preferencesPath() const
{
    return config_->filePath("brightfern/vpn-configuration.json");
}

void BridgeFixture::record(const char *channel, const ByteBuffer &message)
{
    // Any channel other than the status one is labelled "log"; listen is only used for those two.
    const QString name = channel == std::string(kStatusChannel) ? "status" : "log";
    try {
        // Events arrive as success or error envelopes. An error keeps only its code, and bytes
        // that fail to decode still make an entry instead of vanishing.
        auto envelope = StandardMethodCodec::decodeEnvelope(message);
        if (auto *value = std::get_if<EncodableValue>(&envelope))
            events_ << name + ": " + answerText(*value);
        else
            events_ << name + " error: " + QString::fromStdString(std::get<ErrorEnvelope>(envelope).code);
    } catch (const DecodeError &error) {
        events_ << name + " undecodable: " + error.what();
    }
    if (onEvent)
        onEvent(events_.last());
}

namespace {

// An empty reply counts as "no handler". An error with code X and no message reads "X / null".
QString replyText(const ByteBuffer &reply)
{
    if (reply.empty())
        return "no handler";
    auto envelope = StandardMethodCodec::decodeEnvelope(reply);
    if (std::holds_alternative<EncodableValue>(envelope))
        return "ok";
    const ErrorEnvelope &error = std::get<ErrorEnvelope>(envelope);
    return QString::fromStdString(error.code + " / " + error.message.value_or("null"));
}

QString sendAndWait(BinaryMessenger *messenger, const char *channel, const std::string &method)
{
    // The slot is shared so the callback can still write into it if it fires after the 10-second
    // wait has given up and this frame is gone.
    auto reply = std::make_shared<std::optional<QString>>();
    messenger->send(channel, StandardMethodCodec::encodeMethodCall({method, EncodableValue()}),
                    [reply](ByteBuffer bytes) { *reply = replyText(bytes); });
    if (!QTest::qWaitFor([&] { return reply->has_value(); }, 10000))
        return "no reply";
    return **reply;
}

}  // namespace

QString BridgeFixture::listen(const char *channel)
{
    applicationMessenger()->setMessageHandler(channel,
                                              [this, channel](const ByteBuffer &message, BinaryReply reply) {
                                                  record(channel, message);
                                                  if (reply)
                                                      reply({});
                                              });
    return sendAndWait(applicationMessenger(), channel, "listen");
}

QString BridgeFixture::cancel(const char *channel)
{
    // The handler stays: an event that still arrives on this channel shows up.
    return sendAndWait(applicationMessenger(), channel, "cancel");
}

QString BridgeFixture::invoke(const std::string &method, const EncodableValue &arguments)
{
    MethodChannel channel(kServiceChannel, applicationMessenger());
    try {
        // A platform error reads, for example, "VPN_ERROR / Failed to start VPN / The VPN server
        // refused the connection.", with "null" when the message is absent.
        return answerText(awaitTask(channel.invokeMethod(method, arguments)));
    } catch (const PlatformException &error) {
        return QString::fromStdString(error.code() + " / " + error.message().value_or("null") + " / " +
                                      error.details().toString());
    } catch (const MissingPluginException &) {
        return "not implemented";
    }
}

QStringList BridgeFixture::takeEvents()
{
    // Every completion has handed its events to the main queue by now...
    NEVPNTesting::waitUntilIdle();
    // ...and the main queue keeps their order: a marker posted through a few
    // more hops than an event takes arrives after all of them.
    bool arrived = false;
    // hop posts itself again until left reaches zero, four queued hops in all, and captures itself
    // by reference, which holds because the wait below blocks this frame.
    std::function<void(int)> hop = [&](int left) {
        if (left == 0) {
            arrived = true;
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&hop, left] { hop(left - 1); }, Qt::QueuedConnection);
    };
    hop(4);
    if (!QTest::qWaitFor([&] { return arrived; }, 10000))
        qWarning("the event marker never arrived");
    // Hands over the timeline and leaves it empty for the next call.
    return std::exchange(events_, {});
}

QStringList BridgeFixture::takePrinted()
{
    std::lock_guard lock(printedMutex_);
    return std::exchange(printed_, {});
}
