// The VICI client against a fake charon on a real UNIX socket: commands,
// streamed events, refusals, time-outs and hostile answers.

#include "fake_charon.h"
#include "vici/client.h"
#include "vici/wire.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>

namespace {

// Builds a string one byte per value, each int cut to a char, so 0xff becomes byte 255 and zeros
// stay in the middle. This lets raw wire bytes be written where a string literal would stop at the
// first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Puts the packet's length in front as four bytes, most significant first. For example, the
// two-byte packet {1, 7} becomes 00 00 00 02 01 07. A hostile packet built this way passes the
// length check and reaches the packet decoder.
std::string segmentOf(const std::string &packet)
{
    const auto n = static_cast<uint32_t>(packet.size());
    return bytes({int(n >> 24), int((n >> 16) & 0xff), int((n >> 8) & 0xff), int(n & 0xff)}) + packet;
}

// Collects what the reader thread hands over.
struct Received {
    // Guards both vectors. The handlers append from the client's reader thread while the test
    // thread reads the counts.
    std::mutex mutex;
    std::vector<std::pair<std::string, ViciMessage>> events;
    std::vector<std::string> closures;

    // Installs both handlers, and each one appends under the mutex. Tests call this before
    // connect, so the handlers are in place for the whole connection.
    void attach(ViciClient &client)
    {
        client.setEventHandler([this](const std::string &name, const ViciMessage &message) {
            std::lock_guard lock(mutex);
            events.emplace_back(name, message);
        });
        client.setClosedHandler([this](const std::string &reason) {
            std::lock_guard lock(mutex);
            closures.push_back(reason);
        });
    }
    std::size_t eventCount()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
    // Returns a copy taken under the lock, so the caller can index it while the reader thread may
    // still append.
    std::vector<std::string> closed()
    {
        std::lock_guard lock(mutex);
        return closures;
    }
};

// Runs fn and returns the ViciError message, or an empty string when nothing was thrown. Other
// exception types propagate. This lets QCOMPARE check the exact text of a failure.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const ViciError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace

// Needed so that std::string can be a QTest data column, as in
// hostileAnswerEndsConnectionClearly_data.
Q_DECLARE_METATYPE(std::string)

class TstViciClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callSendsArgumentsAndGivesResponse();
    void callsOnOneConnectionAreAnsweredInOrder();
    void eventsStreamWhileACommandRuns();
    void unknownCommandAndEventAreRefused();
    void unreachableSocketNamesPathAndReason_data();
    void unreachableSocketNamesPathAndReason();
    void hostileAnswerEndsConnectionClearly_data();
    void hostileAnswerEndsConnectionClearly();
    void hangUpDuringCallFails();
    void timeOutClosesConnection();
    void closeWakesCallWithoutTimeOut();

private:
    // Each test gets a fresh temporary directory, so each test's socket path is new.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeCharon> charon_;
};

void TstViciClient::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    charon_ = std::make_unique<FakeCharon>(dir_->filePath("charon.vici").toStdString());
}

// The fake is destroyed before the directory that holds its socket is removed.
void TstViciClient::cleanup()
{
    charon_.reset();
    dir_.reset();
}

// The handler echoes argument k back. The value carries an embedded NUL, so the round trip shows
// that values are counted bytes rather than C strings.
void TstViciClient::callSendsArgumentsAndGivesResponse()
{
    charon_->setCommandHandler([](const FakeRequest &request) {
        return FakeAnswer::of(
            ViciMessage().add("echo", *request.arguments.value("k")).addList("l", {"a", "b"}));
    });
    ViciClient client;
    client.connect(charon_->path());
    QVERIFY(client.isConnected());

    ViciMessage arguments;
    // The length-taking constructor keeps the NUL. The literal alone would give only "v".
    arguments.add("k", std::string("v\0w", 3)).addSection("s", ViciMessage().addList("items", {"1"}));
    const ViciMessage answer = client.call("version", arguments);

    QCOMPARE(*answer.value("echo"), std::string("v\0w", 3));
    QCOMPARE(answer.list("l")->size(), 2u);
    const auto requests = charon_->requests();
    QCOMPARE(requests.size(), 1u);
    QCOMPARE(requests[0].command, "version");
    // The recorded arguments are compared whole, nested section included, so anything dropped or
    // reordered on the way fails here.
    QVERIFY(requests[0].arguments == arguments);
}

void TstViciClient::callsOnOneConnectionAreAnsweredInOrder()
{
    charon_->setCommandHandler([](const FakeRequest &request) {
        return FakeAnswer::of(ViciMessage().add("name", request.command));
    });
    ViciClient client;
    client.connect(charon_->path());

    // Several threads share the connection; each must get its own answer.
    std::vector<std::future<bool>> results;
    // Four threads make 50 calls each, 200 in all. Each call name is unique, so an answer handed
    // to the wrong caller shows up as a mismatched name.
    for (int t = 0; t < 4; ++t) {
        results.push_back(std::async(std::launch::async, [&client, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = "cmd-" + std::to_string(t) + "-" + std::to_string(i);
                if (*client.call(name).value("name") != name)
                    return false;
            }
            return true;
        }));
    }
    for (auto &result : results)
        QVERIFY(result.get());
}

// The fake writes the events from inside the command handler, before the response, so they
// interleave with the running call.
void TstViciClient::eventsStreamWhileACommandRuns()
{
    FakeCharon *charon = charon_.get();
    charon_->setCommandHandler([charon](const FakeRequest &request) {
        if (request.command == "initiate") {
            charon->emitEvent("control-log", ViciMessage().add("msg", "one"));
            charon->emitEvent("control-log", ViciMessage().add("msg", "two"));
            // This event is not registered, so the count of 2 below also shows that it never
            // reached the handler.
            charon->emitEvent("ike-updown", ViciMessage().add("up", "yes"));  // not registered
        }
        return FakeAnswer::success();
    });
    ViciClient client;
    Received received;
    received.attach(client);
    client.connect(charon_->path());
    client.registerEvent("control-log");

    const ViciMessage answer = client.call("initiate", ViciMessage().add("child", "c"));
    QVERIFY(answer.isYes("success"));
    // Events written before the response are handed over before call() returns.
    QCOMPARE(received.eventCount(), 2u);
    QCOMPARE(*received.events[0].second.value("msg"), "one");
    QCOMPARE(received.events[1].first, "control-log");

    client.unregisterEvent("control-log");
    // After unregistering, the fake must report that no client received the event.
    QCOMPARE(charon_->emitEvent("control-log", ViciMessage().add("msg", "three")), 0);
    QVERIFY(client.isConnected());
}

void TstViciClient::unknownCommandAndEventAreRefused()
{
    charon_->setCommandHandler([](const FakeRequest &) { return FakeAnswer::unknown(); });
    ViciClient client;
    client.connect(charon_->path());

    // The refusal surfaces as a ViciError naming the command or event, not as a generic closure.
    QCOMPARE(errorOf([&] { client.call("bogus"); }), "charon does not know the command \"bogus\"");
    QCOMPARE(errorOf([&] { client.registerEvent("ike-state-change"); }),
             "charon does not know the event \"ike-state-change\"");
    // A refusal is an answer: the connection stays usable.
    QVERIFY(client.isConnected());
    // This must not throw: it proves that the connection still works after two refusals.
    client.registerEvent("ike-updown");
}

void TstViciClient::unreachableSocketNamesPathAndReason_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    // Paths are relative to the temporary directory. The regular file plain-file is created by the
    // test body, and 200 characters is more than a UNIX socket address's path field holds.
    QTest::newRow("no such file") << "missing.vici"
                                  << "No such file or directory";
    QTest::newRow("not a socket") << "plain-file"
                                  << "Connection refused";
    QTest::newRow("path too long") << QString(200, 'p') << "not a usable socket path";
}

void TstViciClient::unreachableSocketNamesPathAndReason()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFile plain(dir_->filePath("plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const std::string full = dir_->filePath(path).toStdString();
    ViciClient client;
    const QString error = errorOf([&] { client.connect(full); });
    // The message must start with "cannot connect to", then the full path, then ": ", and end with
    // the row's reason.
    QVERIFY2(error.startsWith(QString::fromStdString("cannot connect to " + full + ": ")), qPrintable(error));
    QVERIFY2(error.endsWith(reason), qPrintable(error));
    QVERIFY(!client.isConnected());
    // A failed connect leaves the client unconnected, so calls fail at once instead of writing.
    QVERIFY(errorOf([&] { client.call("version"); }).contains("not connected"));
}

void TstViciClient::hostileAnswerEndsConnectionClearly_data()
{
    QTest::addColumn<std::string>("raw");
    QTest::addColumn<QString>("reason");

    // A length of 1 MiB, then a length of 4 GiB minus one: both are over the 512 KiB segment limit
    // and are rejected before any body is read.
    QTest::newRow("oversize length") << bytes({0, 0x10, 0, 0}) << "exceeds 512 KiB";
    QTest::newRow("huge length") << bytes({0xff, 0xff, 0xff, 0xff}) << "exceeds 512 KiB";
    QTest::newRow("empty segment") << bytes({0, 0, 0, 0}) << "segment is empty";
    QTest::newRow("unknown packet type") << segmentOf(bytes({9})) << "packet type 9 is unknown";
    QTest::newRow("unknown element") << segmentOf(bytes({1, 7})) << "unknown element type 7";
    // The row reads: response type 1, key element 3, a one-byte name "k", then a value length of 9
    // with only one byte behind it.
    QTest::newRow("truncated value") << segmentOf(bytes({1, 3, 1, 'k', 0, 9, 'x'})) << "truncated in value";
    // Type 0 is a command request, which the client never expects from charon.
    QTest::newRow("request from charon") << segmentOf(bytes({0, 1, 'x'})) << "unexpected packet type 0";
    // Type 5 confirms an event registration, which is never a valid answer to a command.
    QTest::newRow("confirm for a command") << segmentOf(bytes({5})) << "unexpected packet type 5";
    // The prefix promises 20 bytes, but only 5 follow before the fake hangs up. In the next row,
    // the hang-up comes after 2 of the 4 length bytes.
    QTest::newRow("cut mid-message") << (bytes({0, 0, 0, 20}) + "short")
                                     << "closed the connection mid-message";
    QTest::newRow("cut in length") << bytes({0, 0}) << "closed the connection mid-message";
}

void TstViciClient::hostileAnswerEndsConnectionClearly()
{
    QFETCH(std::string, raw);
    QFETCH(QString, reason);
    ViciClient client;
    Received received;
    received.attach(client);
    client.connect(charon_->path());
    // A first call with no handler set succeeds, so any later failure comes from the hostile bytes
    // alone.
    QVERIFY(client.call("good").isYes("success"));

    // Partial answers leave the fake's side open; hang up after writing.
    charon_->setCommandHandler([raw, this](const FakeRequest &) {
        charon_->sendRawToAll(raw);
        return FakeAnswer::hangUp();
    });
    const QString error = errorOf([&] { client.call("bad"); });
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!client.isConnected());
    // QTRY polls because the closure report comes through the handler, which may run after call()
    // has already thrown.
    QTRY_COMPARE(received.closed().size(), 1u);
    QVERIFY2(QString::fromStdString(received.closed()[0]).contains(reason), received.closed()[0].c_str());
    // Later calls fail at once with the same reason.
    QVERIFY(errorOf([&] { client.call("good"); }).contains(reason));
}

void TstViciClient::hangUpDuringCallFails()
{
    // The fake hangs up without writing anything. The call fails with the plain closure message,
    // and the closure is reported exactly once.
    charon_->setCommandHandler([](const FakeRequest &) { return FakeAnswer::hangUp(); });
    ViciClient client;
    Received received;
    received.attach(client);
    client.connect(charon_->path());
    QCOMPARE(errorOf([&] { client.call("initiate"); }), "charon closed the connection");
    QTRY_COMPARE(received.closed().size(), 1u);
}

void TstViciClient::timeOutClosesConnection()
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until released, so the 50 ms budget runs out first.
    charon_->setCommandHandler([released](const FakeRequest &) {
        released.wait();
        return FakeAnswer::success();
    });
    ViciClient client;
    Received received;
    received.attach(client);
    client.connect(charon_->path());
    QCOMPARE(errorOf([&] { client.call("stats", {}, std::chrono::milliseconds(50)); }),
             "charon did not answer \"stats\" in time");
    QVERIFY(!client.isConnected());
    // Releasing lets the fake's handler return before cleanup destroys the fake.
    release.set_value();
    // Closing on our side is not reported as a failure of charon's.
    QCOMPARE(received.closed().size(), 0u);
}

void TstViciClient::closeWakesCallWithoutTimeOut()
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    charon_->setCommandHandler([released](const FakeRequest &) {
        released.wait();
        return FakeAnswer::success();
    });
    ViciClient client;
    client.connect(charon_->path());
    // The empty third argument leaves the call with no time-out, so only close() can end the wait.
    auto call =
        std::async(std::launch::async, [&] { return errorOf([&] { client.call("initiate", {}, {}); }); });
    // Waiting until the fake has the request ensures that close() interrupts a call that is
    // already blocked, not one that has not yet been sent.
    QVERIFY(charon_->waitForCommand("initiate"));
    client.close();
    QCOMPARE(call.get(), "connection to charon closed");
    release.set_value();
}

QTEST_GUILESS_MAIN(TstViciClient)
#include "tst_vici_client.moc"
