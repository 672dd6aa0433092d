// The status and log events: the pairing of the two event channels by the order
// of listening, the status table, and what is printed along the way.

#include "bridge_fixture.h"

#include "network_extension_testing/ne_testing.h"

#include <QTest>

#include <atomic>
#include <thread>

// Events come back from the fixture as "channel: text" strings, where the channel is the one whose
// listen filled the sink, not the kind of text that was sent.
class TestVpnEvents : public QObject {
    Q_OBJECT

    BridgeFixture f;

    // Sends one word and one line, then says where each arrived.
    QStringList sendBoth()
    {
        // The word goes to the status sink and the line to the log sink, whichever channels those
        // sinks were taken from.
        f.window()->sendVpnStatus("connected");
        f.window()->sendVpnLog("a line");
        QStringList events = f.takeEvents();
        // The "Sending VPN ..." prints of these two sends are dropped so only the events are
        // compared and the prints cannot leak into a later takePrinted in the same test.
        f.takePrinted();
        return events;
    }

private slots:
    // Every test starts on a freshly set-up fixture, so held sinks and collected events never
    // carry over from one test to the next.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // Sinks are handed out by order of listening, not by channel: the first listen held fills the
    // status sink, the second fills the log sink, and a third is dropped while both are full. A
    // cancel on either channel empties the status sink if it is held, else the log sink.
    void listenAndCancel_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("printed");
        QTest::addColumn<QStringList>("events");

        const QStringList bothHeld{"listen status", "listen log"};
        const QStringList bothHeldPrints{"Listening to VPN status updates", "Listening to VPN log updates"};
        QTest::newRow("neither held") << QStringList() << QStringList() << QStringList();
        QTest::newRow("listen: status held")
            << QStringList{"listen status"} << QStringList{"Listening to VPN status updates"}
            << QStringList{"status: connected"};
        QTest::newRow("listen, listen: both held")
            << bothHeld << bothHeldPrints << QStringList{"status: connected", "log: a line"};
        QTest::newRow("third listen is dropped") << bothHeld + QStringList{"listen status"} << bothHeldPrints
                                                 << QStringList{"status: connected", "log: a line"};
        // Listening on log first makes the log channel carry the status word "connected", and the
        // later status listen carry the log line.
        QTest::newRow("first listen on the log channel takes the words")
            << QStringList{"listen log", "listen status"} << bothHeldPrints
            << QStringList{"log: connected", "status: a line"};
        // A cancel with no sink held succeeds but prints nothing.
        QTest::newRow("cancel with neither held")
            << QStringList{"cancel status"} << QStringList() << QStringList();
        QTest::newRow("cancel with status held")
            << QStringList{"listen status", "cancel status"}
            << QStringList{"Listening to VPN status updates", "Stopped listening to VPN status updates"}
            << QStringList();
        QTest::newRow("cancel on the log channel with both held empties the status sink")
            << bothHeld + QStringList{"cancel log"}
            << bothHeldPrints + QStringList{"Stopped listening to VPN status updates"}
            << QStringList{"log: a line"};
        QTest::newRow("cancel on the status channel with both held")
            << bothHeld + QStringList{"cancel status"}
            << bothHeldPrints + QStringList{"Stopped listening to VPN status updates"}
            << QStringList{"log: a line"};
        // Traced: both held, then cancel log empties the status sink, and listen log refills the
        // status sink from the log channel, so both texts arrive labelled log.
        QTest::newRow("log held, listen fills the status sink")
            << bothHeld + QStringList{"cancel log", "listen log"}
            << bothHeldPrints +
                   QStringList{"Stopped listening to VPN status updates", "Listening to VPN status updates"}
            << QStringList{"log: connected", "log: a line"};
        // The first cancel empties the status sink, the second finds only the log sink left and
        // empties it, so nothing arrives.
        QTest::newRow("log held, cancel empties the log sink")
            << bothHeld + QStringList{"cancel status", "cancel status"}
            << bothHeldPrints + QStringList{"Stopped listening to VPN status updates",
                                            "Stopped listening to VPN log updates"}
            << QStringList();
    }
    void listenAndCancel()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, printed);
        QFETCH(QStringList, events);
        for (const QString &step : steps) {
            // Any step not ending in "status" goes to the log channel; the step names in the data
            // end only in "status" or "log".
            const char *channel = step.endsWith("status") ? kStatusChannel : kLogChannel;
            // Listen and cancel always succeed.
            QCOMPARE(step.startsWith("listen") ? f.listen(channel) : f.cancel(channel), QString("ok"));
        }
        // Prints are checked before sendBoth, which discards the prints of its own sends.
        QCOMPARE(f.takePrinted(), printed);
        QCOMPARE(sendBoth(), events);
    }

    void statusTable_data()
    {
        // Rows cover each status from 0 to 5 and two values outside that range, 7 and -1, which
        // both map to "unknown".
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("line");
        QTest::newRow("invalid") << 0 << "invalid"
                                 << "VPN connection is invalid.";
        QTest::newRow("disconnected") << 1 << "disconnected"
                                      << "VPN disconnected.";
        QTest::newRow("connecting") << 2 << "connecting"
                                    << "VPN is connecting...";
        QTest::newRow("connected") << 3 << "connected"
                                   << "VPN connected successfully.";
        QTest::newRow("reasserting") << 4 << "reasserting"
                                     << "VPN is reasserting connection.";
        QTest::newRow("disconnecting") << 5 << "disconnecting"
                                       << "VPN is disconnecting...";
        QTest::newRow("7") << 7 << "unknown"
                           << "Unknown VPN status.";
        QTest::newRow("-1") << -1 << "unknown"
                            << "Unknown VPN status.";
    }
    void statusTable()
    {
        QFETCH(int, status);
        QFETCH(QString, word);
        QFETCH(QString, line);
        // Both sinks are held so the status word and the log line each arrive; the listen prints
        // are dropped before the change.
        QCOMPARE(f.listen(kStatusChannel), QString("ok"));
        QCOMPARE(f.listen(kLogChannel), QString("ok"));
        f.takePrinted();

        // Nothing was saved: the word is still the one of the connection's status.
        NEVPNTesting::setStatus(status);
        QCOMPARE(f.takeEvents(), (QStringList{"status: " + word, "log: " + line}));
        QCOMPARE(f.takePrinted(), (QStringList{"Sending VPN status: " + word, "Sending VPN log: " + line}));
    }

    void statusChangesFlowWhetherOrNotAnybodyListens()
    {
        // With no sink held nothing is delivered, yet both sends are still printed, so the change
        // still runs through the senders.
        NEVPNTesting::setStatus(3);
        QCOMPARE(f.takeEvents(), QStringList());
        QCOMPARE(f.takePrinted(), (QStringList{"Sending VPN status: connected",
                                               "Sending VPN log: VPN connected successfully."}));
    }

    void aLaterListenDoesNotGetEarlierTexts()
    {
        f.window()->sendVpnStatus("connected");
        QCOMPARE(f.takePrinted(), QStringList{"Sending VPN status: connected"});
        // Texts are not kept for a later listener: the word sent before this listen never reaches
        // the sink it fills.
        QCOMPARE(f.listen(kStatusChannel), QString("ok"));
        QCOMPARE(f.takeEvents(), QStringList());
    }

    void aTextSentBeforeACancelStillArrives()
    {
        QCOMPARE(f.listen(kStatusChannel), QString("ok"));
        QCOMPARE(f.listen(kLogChannel), QString("ok"));
        f.window()->sendVpnStatus("connected");
        // The word was sent while the status sink was held; emptying the sink afterwards does not
        // take it back.
        QCOMPARE(f.cancel(kStatusChannel), QString("ok"));
        QCOMPARE(f.takeEvents(), QStringList{"status: connected"});
    }

    void sendersWorkFromAnyThread()
    {
        // Four senders each send 25 words and 25 lines, so with both sinks held 200 events arrive
        // in all.
        QCOMPARE(f.listen(kStatusChannel), QString("ok"));
        QCOMPARE(f.listen(kLogChannel), QString("ok"));
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; ++i) {
            senders.emplace_back([this, i] {
                for (int n = 0; n < 25; ++n) {
                    f.window()->sendVpnStatus("word " + std::to_string(i));
                    f.window()->sendVpnLog("line " + std::to_string(i) + " " + std::to_string(n));
                }
            });
        }
        for (auto &t : senders)
            t.join();
        const QStringList events = f.takeEvents();
        QCOMPARE(events.size(), 200);
        // Each sender's texts arrive in the order it sent them.
        for (int i = 0; i < 4; ++i) {
            // The trailing space keeps only this sender's lines; words carry no sequence number,
            // so only lines are checked for order.
            const QStringList lines = events.filter(QString("log: line %1 ").arg(i));
            QCOMPARE(lines.size(), 25);
            for (int n = 0; n < 25; ++n)
                QCOMPARE(lines[n], QString("log: line %1 %2").arg(i).arg(n));
        }
    }

    void listenAndCancelWhileOtherThreadsSend()
    {
        // The sink fields change on the main thread while senders read them.
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int i = 0; i < 2; ++i) {
            senders.emplace_back([this, &stop] {
                while (!stop) {
                    f.window()->sendVpnStatus("connected");
                    f.window()->sendVpnLog("a line");
                }
            });
        }
        // The counter is held by a shared_ptr captured by value, so it stays alive for as long as
        // any copy of the sink does.
        auto delivered = std::make_shared<std::atomic<int>>(0);
        FlutterEventSink sink = [delivered](const FlutterEventValue &) { ++*delivered; };
        // Each round fills both sinks with the same sink and then empties both, so after 200
        // rounds neither is held.
        for (int n = 0; n < 200; ++n) {
            f.window()->onListenWithArguments(EncodableValue(), sink);
            f.window()->onListenWithArguments(EncodableValue(), sink);
            f.window()->onCancelWithArguments(EncodableValue());
            f.window()->onCancelWithArguments(EncodableValue());
        }
        // The senders are joined before the checks, so no send is still reading the sinks when
        // they are inspected.
        stop = true;
        for (auto &t : senders)
            t.join();
        QVERIFY(!f.window()->statusEventSink());
        QVERIFY(!f.window()->logEventSink());
        // Clears whatever the fixture collected during the run.
        f.takeEvents();
    }
};

QTEST_MAIN(TestVpnEvents)
#include "tst_vpn_events.moc"
