// The substitute account service as the client and the tests see it: over
// real HTTPS on loopback, started as a child process.

#include "account_service_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Lets std::optional<QByteArray> be a data column for QTest::addColumn and QFETCH in fixedAnswer.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestAccountService : public QObject {
    Q_OBJECT

private slots:
    // One service serves every test in this class; if it does not start, this fails and the
    // remaining tests are not run.
    void initTestCase() { QVERIFY2(service_.start(), qPrintable(service_.errorString())); }
    // Clears fixed answers and recorded requests before each test, so none leaks into the next.
    void init() { QVERIFY(service_.reset()); }

    // Only the first row has the right credentials; wrong values, a password of another JSON type,
    // a non-JSON body and an empty body are all expected to get 401, not another status.
    void signIn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("demo user") << QByteArray(
                                          R"({"username":"demo","password":"brightfern-demo","client":"c"})")
                                   << 200;
        QTest::newRow("wrong password")
            << QByteArray(R"({"username":"demo","password":"demo","client":"c"})") << 401;
        QTest::newRow("unknown user")
            << QByteArray(R"({"username":"nobody","password":"brightfern-demo","client":"c"})") << 401;
        QTest::newRow("password of another kind") << QByteArray(R"({"username":"demo","password":1})") << 401;
        QTest::newRow("not JSON") << QByteArray("username=demo&password=brightfern-demo") << 401;
        QTest::newRow("empty") << QByteArray() << 401;
    }
    void signIn()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto reply = service_.send("POST", QStringLiteral("/api/client/auth"), body,
                                         Headers{{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        // The same JSON content type is expected on success and on refusal.
        QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
    }

    void defaultServerList()
    {
        const auto reply = service_.send("POST", QStringLiteral("/api/client/openvpn/list"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
        const QJsonArray servers =
            QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("data")).toArray();
        // The default list must hold at least 40 entries, each with its string fields, an address
        // in one of the three documentation ranges and a domain under the test suffix.
        QVERIFY(servers.size() >= 40);

        // parseSubnet gives an address and a prefix length, the pair isInSubnet takes.
        const QList<QPair<QHostAddress, int>> documentation = {
            QHostAddress::parseSubnet(QStringLiteral("192.0.2.0/24")),
            QHostAddress::parseSubnet(QStringLiteral("198.51.100.0/24")),
            QHostAddress::parseSubnet(QStringLiteral("203.0.113.0/24"))};
        QSet<QString> domains, countries;
        for (const QJsonValue &entry : servers) {
            const QJsonObject server = entry.toObject();
            for (const char *key :
                 {"name", "main_ip", "main_domain", "country_code", "city_string", "country_string"})
                QVERIFY2(server.value(QLatin1String(key)).isString(), key);
            const QHostAddress ip(server.value(QStringLiteral("main_ip")).toString());
            QVERIFY2(std::any_of(documentation.begin(), documentation.end(),
                                 [&](const auto &subnet) { return ip.isInSubnet(subnet); }),
                     qPrintable(ip.toString()));
            const QString domain = server.value(QStringLiteral("main_domain")).toString();
            QVERIFY2(domain.endsWith(QLatin1String(".vpn.brightfern.test")), qPrintable(domain));
            domains.insert(domain);
            countries.insert(server.value(QStringLiteral("country_code")).toString());
        }
        // The set of domains being as large as the list means no two servers share a domain.
        QCOMPARE(domains.size(), servers.size());
        QVERIFY(countries.size() >= 20);
    }

    // receivedBody differs from body where HTTP forbids or the row gives no body: a 204 answer
    // carries none, so "ignored" is expected to arrive empty.
    void fixedAnswer_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QByteArray>>("contentType");
        QTest::addColumn<QByteArray>("receivedBody");
        const QString auth = QStringLiteral("/api/client/auth");
        const QString list = QStringLiteral("/api/client/openvpn/list");
        QTest::newRow("list 500 text") << "list" << list << 500 << QByteArray("broken")
                                       << std::optional<QByteArray>("text/plain") << QByteArray("broken");
        QTest::newRow("list malformed")
            << "list" << list << 200 << QByteArray("{\"data\": [")
            << std::optional<QByteArray>("application/json") << QByteArray("{\"data\": [");
        QTest::newRow("list Latin-1 bytes")
            << "list" << list << 200 << QByteArray("Z\xfcrich")
            << std::optional<QByteArray>("application/json; charset=iso-8859-1") << QByteArray("Z\xfcrich");
        QTest::newRow("auth 201 no content type") << "auth" << auth << 201 << QByteArray("made")
                                                  << std::optional<QByteArray>() << QByteArray("made");
        QTest::newRow("auth 204 drops the body") << "auth" << auth << 204 << QByteArray("ignored")
                                                 << std::optional<QByteArray>("text/plain") << QByteArray();
        QTest::newRow("auth 403 empty") << "auth" << auth << 403 << QByteArray()
                                        << std::optional<QByteArray>("text/plain") << QByteArray();
    }
    void fixedAnswer()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QByteArray>, contentType);
        QFETCH(QByteArray, receivedBody);

        QVERIFY(service_.setAnswer(endpoint, status, body, contentType));
        auto reply = service_.send("POST", path);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, receivedBody);
        QCOMPARE(reply.contentType, contentType.value_or(QByteArray()));

        // Only that endpoint answers so, and only until the reset.
        const QString other = endpoint == QLatin1String("list") ? QStringLiteral("/api/client/auth")
                                                                : QStringLiteral("/api/client/openvpn/list");
        // The other endpoint must not answer with the set status, unless that status is 200, which
        // the list endpoint gives by default. After the reset the list endpoint is back to 200 and
        // auth, with no body, to 401.
        QVERIFY(service_.send("POST", other).status != status || status == 200);
        QVERIFY(service_.reset());
        reply = service_.send("POST", path);
        QCOMPARE(reply.status, endpoint == QLatin1String("list") ? 200 : 401);
    }

    void streamedAnswerOfAGivenSize_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty list") << "list" << qint64(11);
        QTest::newRow("a few servers") << "list" << qint64(1000);
        QTest::newRow("many servers, sign-in") << "auth" << qint64(3'000'000);
    }
    void streamedAnswerOfAGivenSize()
    {
        QFETCH(QString, endpoint);
        QFETCH(qint64, size);
        QVERIFY(service_.setStreamedAnswer(endpoint, 200, size));
        const auto reply = service_.send("POST", endpoint == QLatin1String("list")
                                                     ? QStringLiteral("/api/client/openvpn/list")
                                                     : QStringLiteral("/api/client/auth"));
        QCOMPARE(reply.status, 200);
        // The answer must have exactly the requested length and still parse as JSON.
        QCOMPARE(reply.body.size(), size);
        // A list of the data file's first server, again and again.
        QJsonParseError error;
        const QJsonArray data = QJsonDocument::fromJson(reply.body, &error).object().value("data").toArray();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(data.isEmpty(), size < 200);
        // Every entry must name the same server.
        for (const QJsonValue server : data)
            QCOMPARE(server.toObject().value("main_domain").toString(), QString("de1.vpn.brightfern.test"));
    }

    // The request is made here rather than through send(), which would wait for an answer that
    // never finishes; bytes are counted as they arrive and the first ones kept to check the JSON
    // start.
    void endlessAnswerKeepsComing()
    {
        QVERIFY(service_.setStreamedAnswer(QStringLiteral("list"), 200, std::nullopt));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(service_.caFile()));
        QNetworkRequest request(
            QUrl(QStringLiteral("https://127.0.0.1:%1/api/client/openvpn/list").arg(service_.port())));
        request.setSslConfiguration(tls);
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.post(request, QByteArray());
        QByteArray start;
        qint64 received = 0;
        connect(reply, &QNetworkReply::readyRead, [&] {
            const QByteArray bytes = reply->readAll();
            if (start.size() < 16)
                start += bytes.left(16);
            received += bytes.size();
        });
        // Far more than any fixed answer, and still not finished.
        QTRY_VERIFY_WITH_TIMEOUT(received > 32 * 1024 * 1024 || reply->isFinished(), 20000);
        QVERIFY(!reply->isFinished());
        QVERIFY2(start.startsWith("{\"data\":[{"), start.constData());
        // Aborted before deletion so the endless download stops.
        reply->abort();
        delete reply;
    }

    // Each row is a control command the service must refuse with 400: an unknown endpoint, a
    // status outside 100 to 599, undecodable base64 or no JSON.
    void controlRefusesBadCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("unknown endpoint") << QByteArray(R"({"endpoint":"other","status":200})");
        QTest::newRow("status too low") << QByteArray(R"({"endpoint":"list","status":99})");
        QTest::newRow("status too high") << QByteArray(R"({"endpoint":"list","status":600})");
        QTest::newRow("bad base64") << QByteArray(R"({"endpoint":"list","status":200,"bodyBase64":"!!"})");
        QTest::newRow("not JSON") << QByteArray("status=200");
    }
    void controlRefusesBadCommands()
    {
        QFETCH(QByteArray, command);
        QCOMPARE(service_.send("POST", QStringLiteral("/_control/answer"), command).status, 400);
        // A refused command must leave the list endpoint at its default 200 answer.
        QCOMPARE(service_.send("POST", QStringLiteral("/api/client/openvpn/list")).status, 200);
    }

    void recordsTheLastRequest()
    {
        // After init's reset nothing is recorded yet.
        QVERIFY(!service_.lastRequest(QStringLiteral("auth")));
        // The body holds non-ASCII UTF-8 bytes and escaped quotes, to show it is recorded byte for
        // byte.
        const QByteArray body = "{\"username\":\"J\xc3\xbcrgen \\\"Q\\\"\"}";
        // This first request is expected to be replaced by the next, as only the last one per
        // endpoint is kept.
        service_.send("POST", QStringLiteral("/api/client/auth"), "first");
        service_.send("POST", QStringLiteral("/api/client/auth"), body,
                      Headers{{"Content-Type", "application/json; charset=utf-8"}});
        const auto recorded = service_.lastRequest(QStringLiteral("auth"));
        QVERIFY(recorded);
        QCOMPARE(recorded->method, QByteArray("POST"));
        QCOMPARE(recorded->contentType, QByteArray("application/json; charset=utf-8"));
        QCOMPARE(recorded->body, body);
        // Requests are recorded per endpoint, so the list endpoint has none.
        QVERIFY(!service_.lastRequest(QStringLiteral("list")));

        QVERIFY(service_.reset());
        QVERIFY(!service_.lastRequest(QStringLiteral("auth")));
    }

    // The data file's servers include a numeric main_ip and a bare number entry; the list must
    // return them unchanged, and the file's user must be able to sign in.
    void dataFileServersPassAsTheyAre()
    {
        QTemporaryDir dir;
        QFile data(dir.filePath(QStringLiteral("data.json")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(R"({"users":[{"username":"a","password":"b"}],"servers":[{"name":"x","main_ip":7},42]})");
        data.close();

        // A second fixture with its own process and port, sharing the default certificate
        // directory.
        AccountServiceFixture other;
        QVERIFY2(other.start({QStringLiteral("--data"), data.fileName()}), qPrintable(other.errorString()));
        const auto reply = other.send("POST", QStringLiteral("/api/client/openvpn/list"));
        QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("data")).toArray(),
                 QJsonArray({QJsonObject{{QStringLiteral("name"), QStringLiteral("x")},
                                         {QStringLiteral("main_ip"), 7}},
                             42}));
        QCOMPARE(other.send("POST", QStringLiteral("/api/client/auth"), R"({"username":"a","password":"b"})")
                     .status,
                 200);
    }

    // Each row is a broken data file and a text the service's error output must contain.
    void badDataFileStopsTheService_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("{users") << "not JSON";
        QTest::newRow("no servers") << QByteArray(R"({"users":[]})") << "\"servers\"";
        QTest::newRow("user without password")
            << QByteArray(R"({"users":[{"username":"a"}],"servers":[]})") << "\"password\"";
    }
    void badDataFileStopsTheService()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QFile data(dir.filePath(QStringLiteral("data.json")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(content);
        data.close();

        AccountServiceFixture other;
        // The service exits before announcing a port, so start() fails, and the stop() inside it
        // records the exit code and standard error.
        QVERIFY(!other.start({QStringLiteral("--data"), data.fileName()}));
        QCOMPARE(other.exitCode(), 1);
        QVERIFY2(other.standardError().contains(reason.toUtf8()), other.standardError().constData());
    }

    // The first fixture is stopped at the end of the inner block, so the second starts on the same
    // directory and must reuse the CA unchanged; both private keys must be readable by their owner
    // and by no group or other user.
    void certificatesAreMadeOnceAndReused()
    {
        QTemporaryDir dir;
        const QString certDir = dir.filePath(QStringLiteral("certs"));
        QByteArray firstCa;
        {
            AccountServiceFixture first(certDir);
            QVERIFY2(first.start(), qPrintable(first.errorString()));
            QFile ca(first.caFile());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            firstCa = ca.readAll();
            QVERIFY(firstCa.startsWith("-----BEGIN CERTIFICATE-----"));
            for (const char *key : {"/server.key", "/ca.key"}) {
                const auto permissions = QFile::permissions(certDir + QLatin1String(key));
                QVERIFY(permissions & QFile::ReadOwner);
                QVERIFY(!(permissions &
                          (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
            }
        }
        AccountServiceFixture second(certDir);
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        QFile ca(second.caFile());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        QCOMPARE(ca.readAll(), firstCa);
        QCOMPARE(second.send("POST", QStringLiteral("/api/client/openvpn/list")).status, 200);
    }

    // A directory holding only ca.pem must make the service exit with code 1, leave that file as
    // it was and write no server key.
    void partialCertificateFolderIsLeftAlone()
    {
        QTemporaryDir dir;
        QFile ca(dir.filePath(QStringLiteral("ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write("mine");
        ca.close();

        AccountServiceFixture other(dir.path());
        QVERIFY(!other.start());
        QCOMPARE(other.exitCode(), 1);
        QVERIFY2(other.standardError().contains("only some"), other.standardError().constData());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        QCOMPARE(ca.readAll(), QByteArray("mine"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("server.key"))));
    }

    // The other fixture gets a new CA in its own directory; trusting the shared service's CA
    // instead must fail the TLS handshake, giving status 0 and an error mentioning SSL.
    void anotherCaIsNotTrusted()
    {
        QTemporaryDir dir;
        AccountServiceFixture other(dir.filePath(QStringLiteral("certs")));
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        const auto reply =
            other.send("POST", QStringLiteral("/api/client/openvpn/list"), {}, {}, service_.caFile());
        QCOMPARE(reply.status, 0);
        QVERIFY2(reply.error.contains(QLatin1String("SSL"), Qt::CaseInsensitive), qPrintable(reply.error));
    }

private:
    // Built with the default, shared certificate directory.
    AccountServiceFixture service_;
};

// A QCoreApplication without a GUI is enough for the event loops and network access the tests use.
QTEST_GUILESS_MAIN(TestAccountService)
#include "tst_account_service.moc"
