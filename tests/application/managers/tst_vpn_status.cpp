// The status values: their order and their text forms.

#include "managers/vpn_status.h"

#include <QtTest>

// Registers VpnStatus with Qt's metatype system, so that QTest::addColumn<VpnStatus> and QFETCH
// can carry it through the data rows.
Q_DECLARE_METATYPE(VpnStatus)

class TestVpnStatus : public QObject {
    Q_OBJECT

private slots:
    void values_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // The index column fixes the order in which the enum is declared. Each status's integer
        // must equal its row's index, so reordering the enum or inserting a value in the middle
        // fails here.
        QTest::newRow("connected") << VpnStatus::connected << 0 << "VpnStatus.connected";
        QTest::newRow("disconnected") << VpnStatus::disconnected << 1 << "VpnStatus.disconnected";
        QTest::newRow("connecting") << VpnStatus::connecting << 2 << "VpnStatus.connecting";
        QTest::newRow("disconnecting") << VpnStatus::disconnecting << 3 << "VpnStatus.disconnecting";
        QTest::newRow("reasserting") << VpnStatus::reasserting << 4 << "VpnStatus.reasserting";
        QTest::newRow("invalid") << VpnStatus::invalid << 5 << "VpnStatus.invalid";
        QTest::newRow("error") << VpnStatus::error << 6 << "VpnStatus.error";
        QTest::newRow("unknown") << VpnStatus::unknown << 7 << "VpnStatus.unknown";
    }
    void values()
    {
        QFETCH(VpnStatus, status);
        QFETCH(int, index);
        QFETCH(QString, text);
        QCOMPARE(static_cast<int>(status), index);
        QCOMPARE(QString::fromStdString(toString(status)), text);
        // The data tag doubles as the expected short name. Each row's tag must therefore be
        // spelled exactly like the enum value: "connected" has no "VpnStatus." prefix, unlike
        // toString's form.
        QCOMPARE(QString::fromLatin1(vpnStatusName(status)), QString(QTest::currentDataTag()));
    }
};

QTEST_GUILESS_MAIN(TestVpnStatus)
#include "tst_vpn_status.moc"
