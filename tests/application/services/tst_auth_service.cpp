// The sign-in client against the substitute account service over real HTTPS:
// the verdict by status, the exact request, and transport failures.

#include "account_service_client_test.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "services/auth_service.h"
#include "services/http_client.h"

#include <QtTest>

// Each test builds its own AuthService and drives login to completion with awaitTask, which either
// returns the result or rethrows what the task threw. Before signing in, each test sets service_'s
// answer for the "auth" path, or points settings at another fixture.
class TestAuthService : public AccountServiceClientTest {
    Q_OBJECT

private slots:
    // No path prints anything.
    void cleanup() { QCOMPARE(printed_, QStringList()); }

    // The verdict rests on the status alone. Any 200 is success whatever the body: empty, not
    // JSON, or JSON that looks like an error. 401 and 403 give UnauthorizedAccessException with
    // fixed texts. Every other status, including other 2xx and 3xx codes, is a TimeoutException
    // whose message ends in the code, e.g. "HTTP Code: 500".
    void verdictByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("exception");  // empty: success
        QTest::addColumn<QString>("message");
        QTest::newRow("200 empty") << 200 << QByteArray() << ""
                                   << "";
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << ""
                                      << "";
        QTest::newRow("200 error-looking") << 200 << QByteArray(R"({"error":"denied"})") << ""
                                           << "";
        QTest::newRow("201") << 201 << QByteArray("{}") << "TimeoutException"
                             << "An error occurred, server cannot be reached. HTTP Code: 201";
        QTest::newRow("204") << 204 << QByteArray() << "TimeoutException"
                             << "An error occurred, server cannot be reached. HTTP Code: 204";
        // The redirect is not followed, so the 302 itself reaches the verdict and is treated like
        // any other unexpected status.
        QTest::newRow("302 not followed") << 302 << QByteArray() << "TimeoutException"
                                          << "An error occurred, server cannot be reached. HTTP Code: 302";
        // Here 407 comes from the account service, not from a proxy, and it gets the same generic
        // TimeoutException text as 500.
        QTest::newRow("407 from the service itself")
            << 407 << QByteArray() << "TimeoutException"
            << "An error occurred, server cannot be reached. HTTP Code: 407";
        // The 401 body carries its own message, but the expected text is the fixed one, so the
        // body does not shape the verdict.
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"no"})") << "UnauthorizedAccessException"
                             << "Invalid Username or Password";
        QTest::newRow("403") << 403 << QByteArray() << "UnauthorizedAccessException"
                             << "Account is suspended or max connections reached. If the issue persists, "
                                "please contact support.";
        QTest::newRow("500") << 500 << QByteArray("down") << "TimeoutException"
                             << "An error occurred, server cannot be reached. HTTP Code: 500";
    }
    void verdictByStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, exception);
        QFETCH(QString, message);
        // The content type is JSON even for rows whose body is not JSON. Only the status can then
        // account for each row's outcome.
        QVERIFY(service_.setAnswer(QStringLiteral("auth"), status, body, QByteArray("application/json")));

        AuthService auth(settings());
        // A row that expects an exception but gets a result fails at QVERIFY(exception.isEmpty()).
        // Any exception type other than the two caught escapes and fails the test.
        try {
            const bool result = awaitTask(auth.login(QStringLiteral("demo"), QStringLiteral("secret")));
            QVERIFY(exception.isEmpty());
            QVERIFY(result);
        } catch (const UnauthorizedAccessException &e) {
            QCOMPARE(QStringLiteral("UnauthorizedAccessException"), exception);
            QCOMPARE(QString::fromStdString(e.message()), message);
        } catch (const TimeoutException &e) {
            QCOMPARE(QStringLiteral("TimeoutException"), exception);
            QCOMPARE(QString::fromStdString(e.message()), message);
        }
    }

    // The second password differs from the first only in the case of its first letter and is
    // rejected, so the password comparison is case-sensitive.
    void demoUserSignsIn()
    {
        AuthService auth(settings());
        QVERIFY(awaitTask(auth.login(QStringLiteral("demo"), QStringLiteral("brightfern-demo"))));
        QVERIFY_THROWS_EXCEPTION(
            UnauthorizedAccessException,
            awaitTask(auth.login(QStringLiteral("demo"), QStringLiteral("Brightfern-demo"))));
    }

    void sendsTheExactBody_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain")
            << "demo"
            << "brightfern-demo"
            << QByteArray(R"({"username":"demo","password":"brightfern-demo","client":"derybcfr_yqv_6"})");
        QTest::newRow("quotes and backslashes")
            << "a\"b"
            << "c\\d\"\\"
            << QByteArray(
                   "{\"username\":\"a\\\"b\",\"password\":\"c\\\\d\\\"\\\\\",\"client\":\"derybcfr_yqv_6\"}");
        QTest::newRow("non-ASCII letters unescaped")
            << QStringLiteral("Jürgen") << QStringLiteral("пароль")
            << QByteArray("{\"username\":\"J\xc3\xbcrgen\",\"password\":"
                          "\"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\","
                          "\"client\":\"derybcfr_yqv_6\"}");
        QTest::newRow("spaces and a tab")
            << " demo " << QStringLiteral("   \t")
            << QByteArray("{\"username\":\" demo \",\"password\":\"   \\t\",\"client\":\"derybcfr_yqv_6\"}");
    }
    void sendsTheExactBody()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        // An empty 200 answer makes login succeed, so the request the service recorded can then be
        // inspected.
        QVERIFY(service_.setAnswer(QStringLiteral("auth"), 200, {}));

        AuthService auth(settings());
        QCOMPARE(auth.baseUrl(), QStringLiteral("https://127.0.0.1:%1/api").arg(service_.port()));
        QVERIFY(awaitTask(auth.login(username, password)));

        const auto request = service_.lastRequest(QStringLiteral("auth"));
        // The request is checked before it is dereferenced, because lastRequest gives an empty
        // value when nothing reached the path.
        QVERIFY(request);
        QCOMPARE(request->method, QByteArray("POST"));
        QCOMPARE(request->contentType, QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request->body, body);
    }

    // A certificate goes untrusted in two ways: trusting only service_'s CA file, which does not
    // cover the second fixture, or adding no CA so that only the system's are used.
    void untrustedCertificateFailsInTheHttpClient_data()
    {
        QTest::addColumn<bool>("trustAnotherCa");
        QTest::newRow("another development CA") << true;
        QTest::newRow("system CAs only") << false;
    }
    void untrustedCertificateFailsInTheHttpClient()
    {
        QFETCH(bool, trustAnotherCa);
        // The second fixture creates its certificates under a fresh temporary folder, apart from
        // those of service_.
        QTemporaryDir dir;
        AccountServiceFixture untrusted(dir.filePath(QStringLiteral("certs")));
        QVERIFY2(untrusted.start(), qPrintable(untrusted.errorString()));

        AuthService auth(AccountServiceSettings{QStringLiteral("127.0.0.1"), untrusted.port(),
                                                trustAnotherCa ? service_.caFile() : QString()});
        // The failure must come from the HTTP client and mention SSL, not arrive as a sign-in
        // verdict.
        expectHttpClientException(auth, QStringLiteral("SSL"));
        // The failed handshake means the fixture recorded no request for the auth path.
        QVERIFY(!untrusted.lastRequest(QStringLiteral("auth")));
    }

    void theCertificateAndTheReasonAreNamed()
    {
        // Only the system's CAs: the development certificate is not trusted.
        AuthService auth(AccountServiceSettings{QStringLiteral("127.0.0.1"), service_.port(), {}});
        // The message names the rejected certificate's subject and issuer, so a user can tell
        // which certificate failed.
        expectHttpClientException(auth, QStringLiteral("certificate subject \"localhost\", issuer "
                                                       "\"Brightfern development CA\""));
    }

    // An answer that never ends, or one larger than a real list could be, is
    // stopped at the limit: a transport failure, and memory stays bounded
    // (without the limit it grew by about 300 MB a second until the kernel
    // killed the process).
    void hostileBodiesFailInTheHttpClientWithBoundedMemory_data()
    {
        QTest::addColumn<qint64>("size");  // negative: a body that never ends
        QTest::newRow("never ends") << qint64(-1);
        // One byte past the limit fails, while aBodyOfExactlyTheLimitIsTaken shows the limit
        // itself is allowed.
        QTest::newRow("one byte past the limit") << kMaximumAnswerBodySize + 1;
        // 4 shifted left by 30 is 4294967296 bytes, far beyond the limit.
        QTest::newRow("four gigabytes") << (qint64(4) << 30);
    }
    void hostileBodiesFailInTheHttpClientWithBoundedMemory()
    {
        QFETCH(qint64, size);
        QVERIFY(service_.setStreamedAnswer(QStringLiteral("auth"), 200,
                                           size < 0 ? std::nullopt : std::optional<qint64>(size)));
        AuthService auth(settings());
        // peakMemoryGrowth measures how much memory grows while the lambda runs. The bound of
        // twice the limit allows one full body and as much again.
        const qint64 growth = peakMemoryGrowth([&] {
            expectHttpClientException(auth,
                                      QStringLiteral("larger than %1 bytes").arg(kMaximumAnswerBodySize));
        });
        QVERIFY2(growth < 2 * kMaximumAnswerBodySize, qPrintable(QString::number(growth)));
    }

    void aBodyOfExactlyTheLimitIsTaken()
    {
        QVERIFY(service_.setStreamedAnswer(QStringLiteral("auth"), 200, kMaximumAnswerBodySize));
        AuthService auth(settings());
        // A body of exactly the limit with status 200 is read whole and, as with any 200, signs
        // in.
        QVERIFY(awaitTask(auth.login(QStringLiteral("demo"), QStringLiteral("brightfern-demo"))));
    }

    void serverDownFailsInTheHttpClient()
    {
        // Starting and then stopping a fixture yields a port with nothing listening, so connecting
        // to it is refused.
        AccountServiceFixture down;
        QVERIFY2(down.start(), qPrintable(down.errorString()));
        const quint16 port = down.port();
        down.stop();
        AuthService auth(AccountServiceSettings{QStringLiteral("127.0.0.1"), port, service_.caFile()});
        expectHttpClientException(auth, QStringLiteral("refused"));
    }

    void unreadableCaFileFailsInTheHttpClient()
    {
        // The CA file cannot be read, so the request fails in the client, and the message names
        // the path.
        AuthService auth(AccountServiceSettings{QStringLiteral("127.0.0.1"), service_.port(),
                                                QStringLiteral("/nonexistent/ca.pem")});
        expectHttpClientException(auth, QStringLiteral("/nonexistent/ca.pem"));
    }

private:
    // Signs in with the demo credentials and requires an HttpClientException whose message
    // contains the given text, ignoring case. A success or either verdict exception fails under
    // its own name, and e.what() becomes the failure text.
    void expectHttpClientException(AuthService &auth, const QString &text)
    {
        try {
            awaitTask(auth.login(QStringLiteral("demo"), QStringLiteral("brightfern-demo")));
            QFAIL("signed in");
        } catch (const UnauthorizedAccessException &) {
            QFAIL("UnauthorizedAccessException");
        } catch (const TimeoutException &) {
            QFAIL("TimeoutException");
        } catch (const HttpClientException &e) {
            QVERIFY2(QString::fromStdString(e.message()).contains(text, Qt::CaseInsensitive), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
