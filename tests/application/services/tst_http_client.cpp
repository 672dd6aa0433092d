// The two text rules of the account-service clients: the sign-in body's JSON
// writer and the decoding of an answer's body by its charset.

#include "async_testing/await_task.h"
#include "services/format_exception.h"
#include "services/http_client.h"
#include "services/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Tests the pure text helpers without a server. Only the last test calls httpPost, and it fails
// before connecting.
class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void writesCompactOrderedJson_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << "demo" << QByteArray(R"("demo")");
        QTest::newRow("spaces kept") << "   " << QByteArray(R"("   ")");
        QTest::newRow("empty") << "" << QByteArray(R"("")");
        QTest::newRow("quotes") << R"(say "hi")" << QByteArray("\"say \\\"hi\\\"\"");
        QTest::newRow("backslashes") << "a\\b\\\\c" << QByteArray("\"a\\\\b\\\\\\\\c\"");
        QTest::newRow("slash and DEL unescaped") << QStringLiteral("a/b\x7f") << QByteArray("\"a/b\x7f\"");
        QTest::newRow("short control escapes")
            << QStringLiteral("\b\t\n\f\r") << QByteArray("\"\\b\\t\\n\\f\\r\"");
        QTest::newRow("other control characters")
            << QString(QChar(0x01)) + QChar(0x1f) + QChar(0) << QByteArray("\"\\u0001\\u001f\\u0000\"");
        QTest::newRow("non-ASCII letters in UTF-8")
            << QStringLiteral("Jürgen Øre 日本")
            << QByteArray("\"J\xc3\xbcrgen \xc3\x98re \xe6\x97\xa5\xe6\x9c\xac\"");
        QTest::newRow("pair of surrogates") << QStringLiteral("🔒") << QByteArray("\"\xf0\x9f\x94\x92\"");
        QTest::newRow("lone surrogate escaped")
            << QString(QChar(0xd800)) + QLatin1Char('x') << QByteArray("\"\\ud800x\"");
        QTest::newRow("line separator unescaped") << QString(QChar(0x2028)) << QByteArray("\"\xe2\x80\xa8\"");
    }
    void writesCompactOrderedJson()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        // compactJsonObject writes the pairs in the order given rather than sorting them:
        // username, then password, then client.
        const QByteArray body = compactJsonObject({{QStringLiteral("username"), value},
                                                   {QStringLiteral("password"), QStringLiteral("p")},
                                                   {QStringLiteral("client"), QStringLiteral("c")}});
        QCOMPARE(body, "{\"username\":" + written + ",\"password\":\"p\",\"client\":\"c\"}");
        // The row with a lone surrogate is left out of the round trip through QJsonDocument. Every
        // other value must read back unchanged.
        if (!value.contains(QChar(0xd800))) {
            const QJsonObject parsed = QJsonDocument::fromJson(body).object();
            QCOMPARE(parsed.value(QStringLiteral("username")).toString(), value);
        }
    }

    // The charset parameter chooses the decoder. An absent, malformed or unrecognised charset
    // falls back to Latin-1. The name is matched ignoring case, may be quoted, and may follow
    // other parameters; UTF8 and csUTF8 also mean UTF-8. An ASCII body with a high byte, invalid
    // or truncated UTF-8, and encoded surrogates all raise FormatException, while a byte-order
    // mark is kept as U+FEFF.
    void decodesBodiesByCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");  // null: a FormatException
        const QByteArray utf8 = "Z\xc3\xbcrich";
        const QString zurich = QStringLiteral("Zürich");
        // Read as Latin-1, each byte of the two-byte UTF-8 letter becomes its own character,
        // giving a seven-character string instead of six.
        const QString mangled = QString::fromLatin1("Z\xc3\xbcrich");
        QTest::newRow("no header: Latin-1") << QByteArray() << utf8 << mangled;
        QTest::newRow("no charset: Latin-1") << QByteArray("application/json") << utf8 << mangled;
        // windows-1252 is not among the names recognised here, so it falls back to Latin-1 as
        // well.
        QTest::newRow("unknown charset: Latin-1")
            << QByteArray("text/plain; charset=windows-1252") << utf8 << mangled;
        // The header has no usable charset value, so Latin-1 is used.
        QTest::newRow("malformed header: Latin-1") << QByteArray(";;charset") << utf8 << mangled;
        QTest::newRow("utf-8") << QByteArray("application/json; charset=utf-8") << utf8 << zurich;
        QTest::newRow("UTF8 quoted, second parameter")
            << QByteArray("text/plain;format=x; CharSet=\"UTF8\"") << utf8 << zurich;
        QTest::newRow("csUTF8, the registered alias")
            << QByteArray("text/plain; charset=csUTF8") << utf8 << zurich;
        QTest::newRow("Latin-1 named")
            << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("Z\xfcrich") << zurich;
        QTest::newRow("us-ascii") << QByteArray("text/plain; charset=us-ascii") << QByteArray("plain")
                                  << "plain";
        QTest::newRow("ASCII with a high byte")
            << QByteArray("text/plain; charset=ascii") << utf8 << QString();
        QTest::newRow("invalid UTF-8")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("Z\xfcrich") << QString();
        QTest::newRow("UTF-8 cut short")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("Z\xc3") << QString();
        QTest::newRow("UTF-8 surrogate")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("\xed\xa0\x80") << QString();
        QTest::newRow("byte-order mark kept")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("\xef\xbb\xbfx")
            << QString(QChar(0xfeff)) + QLatin1Char('x');
        QTest::newRow("empty") << QByteArray("text/plain; charset=utf-8") << QByteArray() << "";
    }
    void decodesBodiesByCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // A null text marks a FormatException row. The "empty" row holds "", which is not null, so
        // an empty body must decode to an empty string rather than throw.
        if (text.isNull()) {
            QVERIFY_THROWS_EXCEPTION(FormatException, decodeBodyText(body, contentType));
        } else {
            QCOMPARE(decodeBodyText(body, contentType), text);
        }
        // The same text as UTF-8, for the server list's reader, with the same failures.
        if (text.isNull()) {
            QVERIFY_THROWS_EXCEPTION(FormatException, decodeBodyUtf8(body, contentType));
        } else {
            // The UTF-8 form must equal the decoded text re-encoded, so a body named as Latin-1
            // comes back transcoded to UTF-8.
            QCOMPARE(decodeBodyUtf8(body, contentType), text.toUtf8());
        }
    }

    // With an extra CA, a file that holds no certificate fails the request
    // before anything is sent.
    void anUnreadableExtraCaFails()
    {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:9/"));
        request.extraCaFile = QStringLiteral("/nonexistent/ca.pem");
        // failure stays empty unless an HttpClientException is caught, so a request that returned
        // also fails the final comparison.
        QString failure;
        try {
            awaitTask(httpPost(std::move(request)));
        } catch (const HttpClientException &e) {
            failure = QString::fromStdString(e.message());
        }
        QCOMPARE(failure, QStringLiteral("Cannot read the CA certificate file /nonexistent/ca.pem"));
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
