// The program's end after its main loop: a stop of the tunnel still on its way
// is seen through on the event loop, within a bound; a tunnel that nobody
// stopped is left as it is, at once.

#include "program_end.h"

#include "network_extension_testing/ne_testing.h"
#include "network_extension/ne_vpn_manager.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

// A tunnel service that reports only what the test tells it to.
class HeldBackend : public VpnBackend {
public:
    std::optional<std::string> start(const VpnTunnelConfiguration &) override { return std::nullopt; }
    bool stop() override { return true; }
};

NEVPNConnection *connection()
{
    return NEVPNManager::sharedManager()->connection();
}

}  // namespace

class TestProgramEnd : public QObject {
    Q_OBJECT

    HeldBackend *backend = nullptr;

private slots:
    void init()
    {
        NEVPNTesting::reset();
        auto held = std::make_unique<HeldBackend>();
        backend = held.get();
        NEVPNTesting::setBackend(std::move(held));
    }

    void cleanup() { NEVPNTesting::reset(); }

    void endsAtOnceWhenNoStopIsOnItsWay_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("connected") << int(NEVPNStatusConnected);
        QTest::newRow("reasserting") << int(NEVPNStatusReasserting);
        QTest::newRow("disconnected") << int(NEVPNStatusDisconnected);
    }

    void endsAtOnceWhenNoStopIsOnItsWay()
    {
        QFETCH(int, status);
        NEVPNTesting::setStatus(status);
        QElapsedTimer clock;
        clock.start();
        finishTunnelStop(std::chrono::seconds(5));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(int(connection()->status()), status);
    }

    void waitsOnTheLoopUntilTheStoppedTunnelIsDown()
    {
        NEVPNTesting::setStatus(NEVPNStatusConnected);
        connection()->stopVPNTunnel();
        backend->statusChanged(NEVPNStatusDisconnecting);
        QTimer::singleShot(300, [this] { backend->statusChanged(NEVPNStatusDisconnected); });

        // The main thread keeps turning: the longest gap between two ticks of
        // a 1 ms timer while it waits.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticker.start(1);
        finishTunnelStop(std::chrono::seconds(5));
        const qint64 waited = clock.elapsed();

        QCOMPARE(connection()->status(), NEVPNStatusDisconnected);
        QVERIFY2(waited >= 300 && waited < 2000, qPrintable(QString::number(waited)));
        QVERIFY2(longest < 100, qPrintable(QString::number(longest)));
    }

    void givesUpOnAStopThatNeverEnds()
    {
        NEVPNTesting::setStatus(NEVPNStatusConnected);
        connection()->stopVPNTunnel();
        QElapsedTimer clock;
        clock.start();
        finishTunnelStop(std::chrono::milliseconds(300));
        QVERIFY2(clock.elapsed() >= 300 && clock.elapsed() < 2000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(connection()->isStopping());
    }
};

QTEST_GUILESS_MAIN(TestProgramEnd)
#include "tst_program_end.moc"
