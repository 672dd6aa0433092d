// Where the services send their requests: the build settings by default,
// and the addresses built from them.

#include "services/account_service_settings.h"
#include "services/api_service.h"
#include "services/auth_service.h"

#include <QtTest>

class TestAccountServiceSettings : public QObject {
    Q_OBJECT

private slots:
    void servicesUseTheBuildSettings()
    {
        // EXPECTED_HOST and EXPECTED_PORT come from the build. An empty port string means no port
        // was given, and fromBuild reports that as -1.
        const AccountServiceSettings settings = AccountServiceSettings::fromBuild();
        QCOMPARE(settings.host, QStringLiteral(EXPECTED_HOST));
        const QString port = QStringLiteral(EXPECTED_PORT);
        QCOMPARE(settings.port, port.isEmpty() ? -1 : port.toInt());

        const QString origin =
            QStringLiteral("https://" EXPECTED_HOST) + (port.isEmpty() ? QString() : ':' + port);
        QCOMPARE(AuthService().baseUrl(), origin + QStringLiteral("/api"));
        QCOMPARE(ApiService().apiHost(), QStringLiteral(EXPECTED_HOST));
        QCOMPARE(ApiService().serverListPath(), QStringLiteral("/api/client/openvpn/list"));
    }

    void origin_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https default") << "account.example.test" << -1 << "https://account.example.test";
        QTest::newRow("development port") << "127.0.0.1" << 8443 << "https://127.0.0.1:8443";
    }
    // A port of -1 leaves the port out of the origin. Any other port is written after a colon, as
    // in the development row.
    void origin()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, origin);
        // The third member, the CA file, is left empty because only addresses are read here.
        const AccountServiceSettings settings{host, port, {}};
        QCOMPARE(settings.origin(), origin);
        QCOMPARE(AuthService(settings).baseUrl(), origin + QStringLiteral("/api"));
    }
};

QTEST_GUILESS_MAIN(TestAccountServiceSettings)
#include "tst_account_service_settings.moc"
