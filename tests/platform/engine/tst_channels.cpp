// Both ends of method and event channels, over a real engine's messenger.

#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "async_testing/report_collector.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "engine/host_channels.h"

#include <QLabel>
#include <QtTest>

#include <thread>

// Registers EncodableValue with Qt's meta-type system so it can be held in a QVariant, the form Qt
// uses for test data and queued values.
Q_DECLARE_METATYPE(EncodableValue)

namespace {

using Strings = std::vector<std::string>;

// Records what the host's event channels receive and keeps every sink.
class RecordingStreamHandler : public FlutterStreamHandler {
public:
    // Logs the listen with its argument's text form and keeps the sink so the test can push events
    // through it later. It returns listenError, which is empty unless a test sets it to make the
    // listen fail.
    std::optional<FlutterError> onListenWithArguments(const EncodableValue &arguments,
                                                      FlutterEventSink events) override
    {
        calls.push_back("listen " + arguments.toString());
        sinks.push_back(std::move(events));
        return listenError;
    }
    // Cancels always succeed. The entry only shows that the host was told, and with which
    // argument.
    std::optional<FlutterError> onCancelWithArguments(const EncodableValue &arguments) override
    {
        calls.push_back("cancel " + arguments.toString());
        return {};
    }

    // One entry per listen or cancel, in arrival order, such as "listen arg" then "cancel arg".
    // Tests compare the whole vector, so any extra listen or cancel fails them.
    Strings calls;
    // One sink per listen, in the order the listens arrived. When one handler serves two channels,
    // index 0 is the channel that was listened to first.
    std::vector<FlutterEventSink> sinks;
    // When set, each listen still stores its sink but answers with this error.
    std::optional<FlutterError> listenError;
};

// Holds the result of one call: either value is set and error is empty, or error holds the
// exception's text and value is unset.
struct Outcome {
    std::optional<EncodableValue> value;
    std::string error;  // the text form of the exception, when there was one
};

// Runs the call to completion on the event loop and turns any ExceptionBase into its text, so
// tests can compare failures as strings. Exceptions not derived from ExceptionBase, such as
// DecodeError if it is not one, pass out of invoke unchanged. With no arguments given, a default
// EncodableValue is sent.
Outcome invoke(const MethodChannel &channel, const std::string &method, EncodableValue arguments = {})
{
    Outcome outcome;
    try {
        outcome.value = awaitTask(channel.invokeMethod(method, std::move(arguments)));
    } catch (const ExceptionBase &e) {
        outcome.error = e.toString();
    }
    return outcome;
}

}  // namespace

// Each test gets a fresh engine with two ends. host is the messenger that FlutterMethodChannel and
// FlutterEventChannel use, and app is the one that MethodChannel and EventChannel use. A message
// sent from one end reaches the handler set on the other.
class TestChannels : public QObject {
    Q_OBJECT

    std::unique_ptr<FlutterEngine> engine;
    // Taken from engine in init. No test uses host or app after it has reset the engine.
    BinaryMessenger *host = nullptr;
    BinaryMessenger *app = nullptr;

    // Messages are delivered in the order they were posted: once a round trip
    // made now is back, everything sent before it has been handled.
    void drain()
    {
        // Replaces any earlier handler on "test/barrier" with one that answers every call with a
        // null success, so the pings below always resolve.
        host->setMessageHandler("test/barrier", [](const ByteBuffer &, BinaryReply reply) {
            reply(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()));
        });
        // This first round trip returns only after every message posted before it has been
        // handled.
        awaitTask(MethodChannel("test/barrier", app).invokeMethod("ping"));
        // The reply of the host goes through the queue once more.
        awaitTask(MethodChannel("test/barrier", app).invokeMethod("ping"));
    }

private slots:
    // A new engine per test keeps handlers, listeners and FlutterEngine::current() from carrying
    // over between tests. registrarsAndTheDefaultMessenger relies on current() being this engine.
    void init()
    {
        engine = std::make_unique<FlutterEngine>();
        host = engine->binaryMessenger();
        app = engine->applicationMessenger();
    }
    // Tests that already reset the engine are fine here, because resetting an empty unique_ptr
    // does nothing.
    void cleanup() { engine.reset(); }

    // ---- messenger ----

    void messageAndReplyGoThroughTheEventLoop()
    {
        // Checks that neither the handler nor the reply callback runs inside the call that
        // triggers it: both wait for the event loop.
        bool handled = false, replied = false;
        ByteBuffer received;
        host->setMessageHandler("test/raw", [&](const ByteBuffer &message, BinaryReply reply) {
            handled = true;
            received = message;
            reply(ByteBuffer{9});
            // The reply callback must be posted, not called from within reply(). A QVERIFY inside
            // a lambda records the failure and returns only from the lambda.
            QVERIFY(!replied);  // not inside the reply call either
        });
        app->send("test/raw", ByteBuffer{1, 2}, [&](ByteBuffer reply) {
            replied = true;
            QCOMPARE(reply, ByteBuffer{9});
        });
        // Straight after send, delivery is still queued.
        QVERIFY(!handled);
        // QTRY_VERIFY spins the event loop until the condition holds or the default timeout runs
        // out.
        QTRY_VERIFY(replied);
        QCOMPARE(received, (ByteBuffer{1, 2}));
    }

    // Even with no handler on the channel the sender gets a reply, an empty buffer.
    // noHandlerIsAMissingPlugin shows how a method channel reads that.
    void noHandlerGivesAnEmptyReply()
    {
        std::optional<ByteBuffer> reply;
        app->send("test/nobody", ByteBuffer{1}, [&](ByteBuffer r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QVERIFY(reply->empty());
    }

    void clearedHandlerGetsNothing()
    {
        int calls = 0;
        host->setMessageHandler("test/raw", [&](const ByteBuffer &, BinaryReply reply) {
            ++calls;
            reply({});
        });
        // An empty function removes the handler. The message is then answered as if no handler had
        // been set, and calls stays 0.
        host->setMessageHandler("test/raw", {});
        std::optional<ByteBuffer> reply;
        app->send("test/raw", ByteBuffer{1}, [&](ByteBuffer r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(calls, 0);
    }

    // Only the first reply reaches the sender. drain is used instead of QTRY because waiting for
    // one reply could not show that the second one never arrives.
    void replyCountsOnlyOnce()
    {
        host->setMessageHandler("test/raw", [](const ByteBuffer &, BinaryReply reply) {
            reply(ByteBuffer{1});
            reply(ByteBuffer{2});
        });
        Strings replies;
        app->send("test/raw", {}, [&](ByteBuffer r) { replies.push_back(std::to_string(r.at(0))); });
        drain();
        QCOMPARE(replies, Strings{"1"});
    }

    // The reply callable is copied into a worker thread that answers twice. Only 7 must arrive,
    // and on the main thread. The workers are joined after the wait because destroying a joinable
    // std::thread calls std::terminate.
    void replyFromAWorkerThreadArrivesOnTheMainThread()
    {
        std::vector<std::thread> workers;
        host->setMessageHandler("test/raw", [&](const ByteBuffer &, BinaryReply reply) {
            workers.emplace_back([reply] {
                reply(ByteBuffer{7});
                reply(ByteBuffer{8});
            });
        });
        QThread *replyThread = nullptr;
        std::optional<ByteBuffer> received;
        app->send("test/raw", {}, [&](ByteBuffer r) {
            replyThread = QThread::currentThread();
            received = std::move(r);
        });
        QTRY_VERIFY(received.has_value());
        for (auto &w : workers)
            w.join();
        QCOMPARE(*received, ByteBuffer{7});
        QCOMPARE(replyThread, QCoreApplication::instance()->thread());
    }

    // Sends without a reply callback from a worker thread. Joining first makes sure the post has
    // happened before the wait begins.
    void sendFromAWorkerThreadIsHandledOnTheMainThread()
    {
        QThread *handlerThread = nullptr;
        app->setMessageHandler(
            "test/raw", [&](const ByteBuffer &, BinaryReply) { handlerThread = QThread::currentThread(); });
        std::thread worker([this] { host->send("test/raw", ByteBuffer{1}); });
        worker.join();
        QTRY_VERIFY(handlerThread);
        QCOMPARE(handlerThread, QCoreApplication::instance()->thread());
    }

    // The thrown exception's message goes to ReportCollector. The caller gets the same
    // missing-plugin error as if no handler were set, which is why the exact text is expected.
    void throwingHandlerIsReportedAndAnswered()
    {
        ReportCollector reports;
        host->setMessageHandler("test/raw",
                                [](const ByteBuffer &, BinaryReply) { throw std::runtime_error("broken"); });
        const Outcome outcome = invoke(MethodChannel("test/raw", app), "anything");
        QCOMPARE(reports.texts, Strings{"broken"});
        QCOMPARE(outcome.error,
                 std::string("MissingPluginException(No implementation found for method anything on "
                             "channel test/raw)"));
    }

    // The message is posted and the engine destroyed before the event loop runs. Flushing events
    // afterwards must not reach the handler.
    void nothingIsDeliveredAfterTheEngineIsGone()
    {
        bool handled = false;
        host->setMessageHandler("test/raw", [&](const ByteBuffer &, BinaryReply) { handled = true; });
        app->send("test/raw", ByteBuffer{1});
        engine.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QVERIFY(!handled);
    }

    // ---- method channels, application to host ----

    void methodCallAnswers_data()
    {
        QTest::addColumn<int>("answer");  // 0 value, 1 error, 2 not implemented, 3 error without message
        QTest::addColumn<QString>("expectedValue");
        QTest::addColumn<QString>("expectedError");
        // An empty string means nothing is expected in that column.
        QTest::newRow("value") << 0 << "connecting"
                               << "";
        QTest::newRow("error")
            << 1 << ""
            << "PlatformException(VPN_ERROR, Failed to start VPN, The request was denied, null)";
        QTest::newRow("not implemented")
            << 2 << ""
            << "MissingPluginException(No implementation found for method startVpn on channel test/service)";
        // An unset message and null details both print as "null".
        QTest::newRow("error without message or details") << 3 << ""
                                                          << "PlatformException(E, null, null, null)";
    }
    void methodCallAnswers()
    {
        QFETCH(int, answer);
        QFETCH(QString, expectedValue);
        QFETCH(QString, expectedError);
        // The channel is returned through a pointer-like owner, which is reset below.
        auto channel = FlutterMethodChannel::methodChannelWithName("test/service", host);
        EncodableValue seenArguments;
        std::string seenMethod;
        // The handler captures locals by reference. This holds only because invoke waits for the
        // reply before this function returns.
        channel->setMethodCallHandler([&](const FlutterMethodCall &call, FlutterResult result) {
            seenMethod = call.method;
            seenArguments = call.arguments;
            switch (answer) {
            case 0:
                result(EncodableValue("connecting"));
                break;
            case 1:
                result(FlutterError{"VPN_ERROR", "Failed to start VPN",
                                    EncodableValue("The request was denied")});
                break;
            case 2:
                result(FlutterMethodNotImplemented);
                break;
            default:
                result(FlutterError{"E", std::nullopt, EncodableValue()});
                break;
            }
        });
        channel.reset();  // the handler stays installed

        // seenArguments is compared whole, so the trip through the codec has to keep every key and
        // value.
        const EncodableValue arguments(
            EncodableMap{{"server", "s.example"}, {"username", "u"}, {"password", "p"}});
        const Outcome outcome = invoke(MethodChannel("test/service", app), "startVpn", arguments);
        QCOMPARE(seenMethod, std::string("startVpn"));
        QVERIFY(seenArguments == arguments);
        // On the value row expectedError is empty, so this line also checks that no error
        // occurred.
        QCOMPARE(QString::fromStdString(outcome.error), expectedError);
        // Error rows skip this check, since value is unset for them.
        if (!expectedValue.isEmpty())
            QVERIFY(outcome.value && *outcome.value == EncodableValue(expectedValue.toStdString()));
    }

    // The error's code, message and details each come back as their own part. The fourth slot of
    // the text prints null here; exceptionTextForms fills it through the fourth constructor
    // argument.
    void platformExceptionCarriesTheErrorParts()
    {
        FlutterMethodChannel("test/service", host)
            .setMethodCallHandler([](const FlutterMethodCall &, FlutterResult result) {
                result(FlutterError{"VPN_ERROR", "Error saving preferences",
                                    EncodableValue(EncodableMap{{"a", int32_t(1)}})});
            });
        try {
            awaitTask(MethodChannel("test/service", app).invokeMethod("startVpn"));
            // Reached only if no exception was thrown. An exception of another type leaves the
            // test as a failure.
            QFAIL("no exception");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), std::string("VPN_ERROR"));
            QCOMPARE(e.message(), std::optional<std::string>("Error saving preferences"));
            QVERIFY(e.details() == EncodableValue(EncodableMap{{"a", int32_t(1)}}));
            QCOMPARE(e.toString(),
                     std::string("PlatformException(VPN_ERROR, Error saving preferences, {a: 1}, null)"));
            QCOMPARE(std::string(e.what()), e.toString());
        }
    }

    void noHandlerIsAMissingPlugin()
    {
        const Outcome outcome = invoke(MethodChannel("test/none", app), "stopVpn");
        QCOMPARE(
            outcome.error,
            std::string(
                "MissingPluginException(No implementation found for method stopVpn on channel test/none)"));
    }

    // The worker answers twice. Only the first answer counts, and the awaiting coroutine resumes
    // on the main thread.
    void answerFromAWorkerThread()
    {
        std::vector<std::thread> workers;
        FlutterMethodChannel("test/service", host)
            .setMethodCallHandler([&](const FlutterMethodCall &, FlutterResult result) {
                workers.emplace_back([result] {
                    result(EncodableValue("connecting"));
                    result(FlutterError{"LATE", "ignored", EncodableValue()});
                });
            });
        QThread *resumedOn = nullptr;
        // Values are passed as parameters rather than captures, because a coroutine's frame copies
        // its parameters but not a lambda's captures.
        auto call = [](BinaryMessenger *app, QThread **resumedOn) -> QCoro::Task<EncodableValue> {
            EncodableValue value = co_await MethodChannel("test/service", app).invokeMethod("startVpn");
            *resumedOn = QThread::currentThread();
            co_return value;
        };
        const EncodableValue value = awaitTask(call(app, &resumedOn));
        for (auto &w : workers)
            w.join();
        QVERIFY(value == EncodableValue("connecting"));
        QCOMPARE(resumedOn, QCoreApplication::instance()->thread());
    }

    // Two calls are started before either is awaited. The host must see them in the order they
    // were made.
    void callsLeaveInTheOrderTheyWereMade()
    {
        Strings seen;
        FlutterMethodChannel("test/service", host)
            .setMethodCallHandler([&](const FlutterMethodCall &call, FlutterResult result) {
                seen.push_back(call.method);
                result(EncodableValue());
            });
        MethodChannel channel("test/service", app);
        auto first = channel.invokeMethod("first");
        auto second = channel.invokeMethod("second");
        QVERIFY(seen.empty());  // nothing inside the caller's call
        // Awaiting the second call first shows that order is fixed when invokeMethod runs, not
        // when it is awaited.
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        QCOMPARE(seen, (Strings{"first", "second"}));
    }

    // These bytes are expected not to decode as a method call. The host channel answers with an
    // error envelope whose code is "error" and never calls the handler.
    void malformedCallGetsAnErrorAnswer()
    {
        bool reached = false;
        FlutterMethodChannel("test/service", host)
            .setMethodCallHandler([&](const FlutterMethodCall &, FlutterResult) { reached = true; });
        std::optional<ByteBuffer> reply;
        app->send("test/service", ByteBuffer{7, 9, 'a'}, [&](ByteBuffer r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QVERIFY(!reached);
        auto envelope = StandardMethodCodec::decodeEnvelope(*reply);
        QCOMPARE(std::get<ErrorEnvelope>(envelope).code, std::string("error"));
    }

    // These reply bytes are expected not to form a valid envelope. Awaiting the call throws
    // DecodeError rather than a PlatformException.
    void malformedReplyIsADecodeError()
    {
        host->setMessageHandler("test/raw", [](const ByteBuffer &, BinaryReply reply) {
            reply(ByteBuffer{0, 42});
        });
        QVERIFY_THROWS_EXCEPTION(DecodeError, awaitTask(MethodChannel("test/raw", app).invokeMethod("x")));
    }

    // ---- method channels, host to application ----

    void hostCallsTheApplication_data()
    {
        QTest::addColumn<int>(
            "behaviour");  // 0 value, 1 PlatformException, 2 MissingPlugin, 3 other, 4 no handler
        QTest::addColumn<QString>("expected");
        // A value arrives as "value " plus its text form; errors print as code, message or "null",
        // then details.
        QTest::newRow("value") << 0 << "value 600";
        QTest::newRow("platform exception") << 1 << "error BAD, no, 1";
        QTest::newRow("missing plugin") << 2 << "not implemented";
        // An exception that is neither PlatformException nor MissingPluginException reaches the
        // host as code "error", with the exception's text as message and null details.
        QTest::newRow("other exception") << 3 << "error error, Exception: window gone, null";
        QTest::newRow("no handler") << 4 << "not implemented";
    }
    void hostCallsTheApplication()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, expected);
        MethodChannel appChannel("test/plugin", app);
        // Behaviour 4 sets no handler, so the host's call must come back as not implemented.
        if (behaviour != 4) {
            appChannel.setMethodCallHandler([behaviour](MethodCall call) -> QCoro::Task<EncodableValue> {
                // Any other method name is also answered as not implemented, like behaviour 2.
                if (call.method != "getSize")
                    throw MissingPluginException("unexpected method");
                switch (behaviour) {
                case 0:
                    co_return EncodableValue(int32_t(600));
                case 1:
                    throw PlatformException("BAD", "no", EncodableValue(int32_t(1)));
                case 2:
                    throw MissingPluginException("not here");
                default:
                    throw Exception("window gone");
                }
            });
        }
        std::optional<std::string> outcome;
        FlutterMethodChannel("test/plugin", host)
            .invokeMethod("getSize", EncodableValue(), [&](const FlutterResultValue &r) {
                if (auto *v = std::get_if<EncodableValue>(&r))
                    outcome = "value " + v->toString();
                else if (auto *e = std::get_if<FlutterError>(&r))
                    outcome = "error " + e->code + ", " + e->message.value_or("null") + ", " +
                              e->details.toString();
                else
                    outcome = "not implemented";
            });
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(QString::fromStdString(*outcome), expected);
    }

    // ---- event channels ----

    void listenAndCancelFollowTheListeners()
    {
        // The handler is passed by raw pointer, so it has to outlive its use.
        // destroyedStreamHandlerIsNeverReached covers the case where it does not.
        RecordingStreamHandler handler;
        FlutterEventChannel::eventChannelWithName("test/status", host)->setStreamHandler(&handler);
        // One broadcast stream with two listeners. The host sees a listen only for the first
        // listener and a cancel only after the last one leaves. Each step drains so the host has
        // handled it before the comparison.
        auto stream = EventChannel("test/status", app).receiveBroadcastStream(EncodableValue("arg"));
        auto a = stream.listen([](const EncodableValue &) {});
        auto b = stream.listen([](const EncodableValue &) {});
        drain();
        QCOMPARE(handler.calls, Strings{"listen arg"});
        a.cancel();
        drain();
        QCOMPARE(handler.calls, Strings{"listen arg"});
        b.cancel();
        drain();
        QCOMPARE(handler.calls, (Strings{"listen arg", "cancel arg"}));
        // A new first listener listens again.
        auto c = stream.listen([](const EncodableValue &) {});
        drain();
        QCOMPARE(handler.calls, (Strings{"listen arg", "cancel arg", "listen arg"}));
    }

    // The host tells its two channels apart by the order of "listen".
    void listenOrderAcrossChannelsPairsTheSinks()
    {
        // One handler serves both channels. Because status is listened to first, sinks[0] belongs
        // to status and sinks[1] to log.
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        FlutterEventChannel("test/log", host).setStreamHandler(&handler);
        Strings status, log;
        auto s =
            EventChannel("test/status", app).receiveBroadcastStream().listen([&](const EncodableValue &v) {
                status.push_back(v.toString());
            });
        auto l = EventChannel("test/log", app).receiveBroadcastStream().listen([&](const EncodableValue &v) {
            log.push_back(v.toString());
        });
        drain();
        QCOMPARE(handler.sinks.size(), std::size_t(2));
        handler.sinks[0](EncodableValue("connected"));
        handler.sinks[1](EncodableValue("VPN connected successfully."));
        QVERIFY(status.empty());  // not inside the sink's call
        drain();
        QCOMPARE(status, Strings{"connected"});
        QCOMPARE(log, Strings{"VPN connected successfully."});
    }

    // The sink sends data, error, data, end, data. An error does not close the stream. The end
    // calls the done callback and drops the data after it.
    void eventsErrorsAndTheEnd()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        Strings seen;
        bool done = false;
        // receiveBroadcastStream without an argument sends null, which is why the host logs
        // "listen null".
        auto sub = EventChannel("test/status", app)
                       .receiveBroadcastStream()
                       .listen([&](const EncodableValue &v) { seen.push_back("data " + v.toString()); },
                               [&](std::exception_ptr e) { seen.push_back("error " + errorText(e)); },
                               [&] { done = true; });
        drain();
        QCOMPARE(handler.sinks.size(), std::size_t(1));
        // A copy of the stored sink, used for all five events.
        auto sink = handler.sinks[0];
        sink(EncodableValue(int32_t(42)));
        sink(FlutterError{"VPN_ERROR", "down", EncodableValue("why")});
        sink(EncodableValue("after the error"));
        sink(FlutterEndOfEventStream);
        sink(EncodableValue("after the end"));
        drain();
        QCOMPARE(seen, (Strings{"data 42", "error PlatformException(VPN_ERROR, down, why, null)",
                                "data after the error"}));
        QVERIFY(done);
        // The ended stream lost its listeners, so it cancelled.
        QCOMPARE(handler.calls, (Strings{"listen null", "cancel null"}));
    }

    // A hundred events sent from a worker thread must arrive complete, in order and on the main
    // thread. sinks.at(0) would throw if the listen had not been handled, which the drain before
    // it prevents.
    void eventsFromAWorkerThread()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/log", host).setStreamHandler(&handler);
        Strings lines;
        QThread *deliveredOn = nullptr;
        auto sub =
            EventChannel("test/log", app).receiveBroadcastStream().listen([&](const EncodableValue &v) {
                lines.push_back(v.toString());
                deliveredOn = QThread::currentThread();
            });
        drain();
        std::thread worker([sink = handler.sinks.at(0)] {
            for (int i = 0; i < 100; ++i)
                sink(EncodableValue(std::to_string(i)));
        });
        worker.join();
        QTRY_COMPARE(lines.size(), std::size_t(100));
        for (int i = 0; i < 100; ++i)
            QCOMPARE(lines[i], std::to_string(i));
        QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
    }

    // The listener has no error callback. The error event goes to ReportCollector, the
    // subscription stays open, and later data still arrives.
    void errorEventWithoutHandlerIsReportedAndKept()
    {
        ReportCollector reports;
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        Strings seen;
        auto sub =
            EventChannel("test/status", app).receiveBroadcastStream().listen([&](const EncodableValue &v) {
                seen.push_back(v.toString());
            });
        drain();
        handler.sinks.at(0)(FlutterError{"E", "m", EncodableValue()});
        handler.sinks.at(0)(EncodableValue("still here"));
        drain();
        QCOMPARE(reports.texts, Strings{"PlatformException(E, m, null, null)"});
        QCOMPARE(seen, Strings{"still here"});
    }

    // map runs once for each listener and each event: two listeners and one event give 2. The
    // channel itself still has a single listen.
    void mapRunsOncePerListenerAndEvent()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        int mapped = 0;
        auto stream =
            EventChannel("test/status", app).receiveBroadcastStream().map([&](const EncodableValue &v) {
                ++mapped;
                return v.toString();
            });
        Strings a, b;
        auto subA = stream.listen([&](const std::string &s) { a.push_back(s); });
        auto subB = stream.listen([&](const std::string &s) { b.push_back(s); });
        drain();
        QCOMPARE(handler.calls, Strings{"listen null"});  // still one stream on the channel
        handler.sinks.at(0)(EncodableValue("connecting"));
        drain();
        QCOMPARE(mapped, 2);
        QCOMPARE(a, Strings{"connecting"});
        QCOMPARE(b, Strings{"connecting"});
    }

    // A listen that fails is reported, but the stream stays open, so the sink the host kept still
    // delivers.
    void failedListenIsReportedAndTheStreamStaysOpen()
    {
        ReportCollector reports;
        RecordingStreamHandler handler;
        handler.listenError = FlutterError{"BUSY", "taken", EncodableValue()};
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        Strings seen;
        auto sub =
            EventChannel("test/status", app).receiveBroadcastStream().listen([&](const EncodableValue &v) {
                seen.push_back(v.toString());
            });
        drain();
        QCOMPARE(reports.texts, Strings{"PlatformException(BUSY, taken, null, null)"});
        handler.sinks.at(0)(EncodableValue("late"));
        drain();
        QCOMPARE(seen, Strings{"late"});
    }

    // Listening is sent as a method call named "listen" on the event channel's name. With no host
    // handler it is reported as a missing plugin.
    void listenWithoutAHostHandlerIsReported()
    {
        ReportCollector reports;
        auto sub =
            EventChannel("test/nobody", app).receiveBroadcastStream().listen([](const EncodableValue &) {});
        drain();
        QCOMPARE(reports.texts, Strings{"MissingPluginException(No implementation found for method listen on "
                                        "channel test/nobody)"});
    }

    // The handler is destroyed right after registering. The listen must not reach it, and exactly
    // one report appears. Only its prefix, code "error", is fixed by the test.
    void destroyedStreamHandlerIsNeverReached()
    {
        ReportCollector reports;
        auto handler = std::make_unique<RecordingStreamHandler>();
        FlutterEventChannel("test/status", host).setStreamHandler(handler.get());
        handler.reset();
        auto sub =
            EventChannel("test/status", app).receiveBroadcastStream().listen([](const EncodableValue &) {});
        drain();
        QCOMPARE(reports.texts.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(reports.texts[0]).startsWith("PlatformException(error, "));
    }

    // A method other than the stream's own calls on an event channel is answered as not
    // implemented and never reaches the handler.
    void otherMethodsOnAnEventChannelAreNotImplemented()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        const Outcome outcome = invoke(MethodChannel("test/status", app), "pause");
        QVERIFY(QString::fromStdString(outcome.error).startsWith("MissingPluginException("));
        QVERIFY(handler.calls.empty());
    }

    // The EventChannel object goes out of scope. The subscription alone keeps the stream
    // receiving.
    void streamKeepsWorkingWhenOnlyTheSubscriptionIsKept()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        Strings seen;
        StreamSubscription sub;
        {
            EventChannel channel("test/status", app);
            sub = channel.receiveBroadcastStream().listen(
                [&](const EncodableValue &v) { seen.push_back(v.toString()); });
        }
        drain();
        handler.sinks.at(0)(EncodableValue("kept"));
        drain();
        QCOMPARE(seen, Strings{"kept"});
    }

    // Raw bytes sent straight on the event channel are expected not to decode as an event. They
    // reach the listener's error callback as text starting "Message corrupted".
    void malformedEventIsAnError()
    {
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        Strings errors;
        auto sub = EventChannel("test/status", app)
                       .receiveBroadcastStream()
                       .listen([](const EncodableValue &) {},
                               [&](std::exception_ptr e) { errors.push_back(errorText(e)); });
        drain();
        host->send("test/status", ByteBuffer{0, 7, 5, 'a'});
        drain();
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(errors[0]).startsWith("Message corrupted"));
    }

    // A worker may still hold a sink, or the application a subscription, when
    // the engine is gone: using them then is harmless.
    void sinkAndSubscriptionOutliveTheEngine()
    {
        // The sink is used from a worker thread and from the main thread after the engine is
        // destroyed. Nothing may be reported.
        ReportCollector reports;
        RecordingStreamHandler handler;
        FlutterEventChannel("test/status", host).setStreamHandler(&handler);
        auto sub =
            EventChannel("test/status", app).receiveBroadcastStream().listen([](const EncodableValue &) {});
        drain();
        FlutterEventSink sink = handler.sinks.at(0);
        engine.reset();
        std::thread worker([sink] { sink(EncodableValue("too late")); });
        worker.join();
        sink(FlutterEndOfEventStream);
        // The stream went with the engine's messenger that held it: nothing to cancel.
        sub.cancel();
        // Flushes posted events so any deferred work runs before the check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(reports.texts.empty());
    }

    // ---- text forms and the engine's parts ----

    void exceptionTextForms_data()
    {
        // The texts are built in the data function, and each row compares one exception's text
        // form with its expected string.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all parts")
            << QString::fromStdString(
                   PlatformException("VPN_ERROR", "Failed", EncodableValue("details"), "trace").toString())
            << "PlatformException(VPN_ERROR, Failed, details, trace)";
        QTest::newRow("code only") << QString::fromStdString(
                                          PlatformException("INVALID_ARGUMENTS").toString())
                                   << "PlatformException(INVALID_ARGUMENTS, null, null, null)";
        // List details print in brackets, with their items separated by commas.
        QTest::newRow("list details")
            << QString::fromStdString(
                   PlatformException("E", "m", EncodableValue(EncodableList{int32_t(1), "b"})).toString())
            << "PlatformException(E, m, [1, b], null)";
        QTest::newRow("missing plugin")
            << QString::fromStdString(
                   MissingPluginException("No implementation found for method m on channel c").toString())
            << "MissingPluginException(No implementation found for method m on channel c)";
    }
    void exceptionTextForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // Registrars are kept per plugin name, so the same name gives the same pointer. A registrar's
    // messenger is the host end, and its view is the engine's view.
    void registrarsAndTheDefaultMessenger()
    {
        QCOMPARE(FlutterEngine::current(), engine.get());
        QCOMPARE(defaultBinaryMessenger(), app);
        FlutterPluginRegistrar *registrar = engine->registrarForPlugin("WindowManagerPlugin");
        QCOMPARE(engine->registrarForPlugin("WindowManagerPlugin"), registrar);
        QVERIFY(engine->registrarForPlugin("ScreenRetrieverPlugin") != registrar);
        QCOMPARE(registrar->messenger(), host);
        QCOMPARE(registrar->view(), static_cast<QWidget *>(engine->view()));

        // A channel made without a messenger uses the running engine's application end.
        FlutterMethodChannel("test/default", host)
            .setMethodCallHandler(
                [](const FlutterMethodCall &, FlutterResult r) { r(EncodableValue("default")); });
        // A MethodChannel made without a messenger uses defaultBinaryMessenger(), which is app
        // while this engine runs.
        const Outcome outcome = invoke(MethodChannel("test/default"), "who");
        QVERIFY(outcome.value && *outcome.value == EncodableValue("default"));

        engine.reset();
        QCOMPARE(FlutterEngine::current(), nullptr);
        QCOMPARE(defaultBinaryMessenger(), nullptr);
        // With no engine there is no default messenger, and a call ends as a missing plugin rather
        // than failing in another way.
        const Outcome none = invoke(MethodChannel("test/default"), "who");
        QVERIFY(QString::fromStdString(none.error).startsWith("MissingPluginException("));
    }

    // The view starts empty. setRootWidget reparents the widget into the view and replaces the old
    // root, which is then deleted. The deletion may happen through the event loop, hence the QTRY.
    void viewHoldsOneRootWidget()
    {
        FlutterView *view = engine->view();
        QVERIFY(!view->rootWidget());
        QPointer<QLabel> first = new QLabel("first");
        view->setRootWidget(first);
        QCOMPARE(view->rootWidget(), first.data());
        QCOMPARE(first->parentWidget(), view);
        auto *second = new QLabel("second");
        view->setRootWidget(second);
        QCOMPARE(view->rootWidget(), second);
        QTRY_VERIFY(!first);  // the old root is deleted
    }
};

// Provides main. It creates the application object that the event loop and widgets need, then runs
// each private slot between init and cleanup, once per data row where there is a data function.
QTEST_MAIN(TestChannels)
#include "tst_channels.moc"
