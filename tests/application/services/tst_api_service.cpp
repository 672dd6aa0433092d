// The server-list client against the substitute account service over real
// HTTPS: what each answer gives and which line it prints.

#include "account_service_client_test.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "services/api_service.h"
#include "services/http_client.h"

#include <QtTest>

// Registering this type lets a data column carry the content type, with an empty optional where
// the answer is given none.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Builds one server record as JSON text holding every field the client requires. The extra text is
// spliced in just before the closing brace, so it must begin with a comma, e.g. ",\"load\":3".
QByteArray entry(const char *name, const char *domain, const char *extra = "")
{
    return QByteArray("{\"name\":\"") + name + "\",\"main_ip\":\"192.0.2.1\",\"main_domain\":\"" + domain +
           "\",\"country_code\":\"de\",\"city_string\":\"Berlin\",\"country_string\":\"Germany\"" + extra +
           "}";
}

// Wraps records in an object under the given member, followed by a page number. Two records give
// {"data":[a,b],"page":1}, and none give {"data":[],"page":1}. Passing another member name tests a
// list under the wrong key.
QByteArray list(const QList<QByteArray> &entries, const char *member = "data")
{
    QByteArray joined;
    for (const QByteArray &e : entries)
        joined += (joined.isEmpty() ? "" : ",") + e;
    return QByteArray("{\"") + member + "\":[" + joined + "],\"page\":1}";
}

// Most rows name UTF-8 explicitly. Only the rows about charsets vary how the body's bytes are
// decoded.
const std::optional<QByteArray> jsonUtf8 = QByteArray("application/json; charset=utf-8");

}  // namespace

// Deriving from the shared fixture means each test function runs against the one started service,
// reset beforehand, with printed lines collected.
class TestApiService : public AccountServiceClientTest {
    Q_OBJECT

private slots:
    void fetchesTheServerList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QByteArray>>("contentType");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("line");  // empty: nothing printed; a trailing * matches the start

        const QByteArray berlin = entry("Berlin", "de1.vpn.brightfern.test");
        const QByteArray paris = entry("Paris", "fr1.vpn.brightfern.test");
        const QByteArray rome = entry("Rome", "it1.vpn.brightfern.test");
        // noCity lacks city_string, and numberIp gives main_ip as a JSON number. As the rows below
        // show, either one fails the whole list, not just its own record.
        const QByteArray noCity = "{\"name\":\"X\",\"main_ip\":\"192.0.2.9\",\"main_domain\":\"x.test\","
                                  "\"country_code\":\"de\",\"country_string\":\"Germany\"}";
        const QByteArray numberIp =
            "{\"name\":\"X\",\"main_ip\":192,\"main_domain\":\"x.test\",\"country_code\":\"de\","
            "\"city_string\":\"Berlin\",\"country_string\":\"Germany\"}";

        QTest::newRow("valid list, in order")
            << 200 << list({berlin, paris, rome}) << jsonUtf8 << QStringList{"Berlin", "Paris", "Rome"} << "";
        QTest::newRow("empty data") << 200 << list({}) << jsonUtf8 << QStringList() << "";
        QTest::newRow("duplicate domains kept")
            << 200 << list({berlin, berlin}) << jsonUtf8 << QStringList{"Berlin", "Berlin"} << "";
        QTest::newRow("extra keys ignored") << 200 << list({entry("Oslo", "no1.test", ",\"load\":3")})
                                            << jsonUtf8 << QStringList{"Oslo"} << "";
        // One bad record among good ones empties the result. The client returns no servers at all
        // and prints a single TypeError line that names the field.
        QTest::newRow("missing city_string empties all")
            << 200 << list({berlin, noCity, paris}) << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected text for "city_string", found nothing)";
        QTest::newRow("number as main_ip")
            << 200 << list({numberIp}) << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected text for "main_ip", found a number)";
        QTest::newRow("element not an object")
            << 200 << list({berlin, "7"}) << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected an object in "data", found a number)";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << jsonUtf8 << QStringList()
                                  << "Error fetch servers FormatException: *";
        // Text that Qt's reader would let through is still not JSON.
        QTest::newRow("byte-order mark before UTF-8 JSON")
            << 200 << QByteArray("\xef\xbb\xbf" + list({berlin})) << jsonUtf8 << QStringList{"Berlin"} << "";
        // With no charset the body is read as Latin-1, so the three bytes of the mark become
        // characters before the opening brace and the text is no longer JSON. With charset=utf-8,
        // as in the row above, the mark is accepted.
        QTest::newRow("byte-order mark read as Latin-1")
            << 200 << QByteArray("\xef\xbb\xbf" + list({berlin}))
            << std::optional<QByteArray>("application/json") << QStringList()
            << "Error fetch servers FormatException: *";
        // JSON does not allow an unescaped control character inside a string, so a literal tab in
        // a name is a format error rather than part of the name.
        QTest::newRow("raw tab in a text") << 200 << list({entry("Ber\tlin", "de1.test")}) << jsonUtf8
                                           << QStringList() << "Error fetch servers FormatException: *";
        // \x is not one of JSON's escapes, so the whole answer is rejected.
        QTest::newRow("unknown escape") << 200 << list({entry("Ber\\xlin", "de1.test")}) << jsonUtf8
                                        << QStringList() << "Error fetch servers FormatException: *";
        // A JSON number needs digits on both sides of its point. So "1." here and ".5" below are
        // rejected, even in a key the client never reads.
        QTest::newRow("number with a bare point")
            << 200 << list({entry("Berlin", "de1.test", ",\"load\":1.")}) << jsonUtf8 << QStringList()
            << "Error fetch servers FormatException: *";
        QTest::newRow("number starting with a point")
            << 200 << list({entry("Berlin", "de1.test", ",\"load\":.5")}) << jsonUtf8 << QStringList()
            << "Error fetch servers FormatException: *";
        // Five thousand nested arrays are refused as a format error even inside an unread key. The
        // shallow arrays in the next row pass.
        QTest::newRow("nested too deeply")
            << 200
            << list({entry("Berlin", "de1.test",
                           (",\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']')).constData())})
            << jsonUtf8 << QStringList() << "Error fetch servers FormatException: *";
        QTest::newRow("every kind of JSON value passes")
            << 200
            << list({entry(
                   "Ber\\u006cin\\n\\/", "de1.test",
                   ",\"load\":-0.5E+3,\"n\":0,\"e\":1e2,\"tags\":[true, false, null, {}, []],\"o\":{ }")})
            << jsonUtf8 << QStringList{QStringLiteral("Berlin\n/")} << "";
        // The list must sit under "data". Under "servers" the reader finds nothing at "data" and
        // says so.
        QTest::newRow("list under another name")
            << 200 << list({berlin}, "servers") << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected a list for "data", found nothing)";
        QTest::newRow("data not a list")
            << 200 << QByteArray(R"({"data":{"0":1}})") << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected a list for "data", found an object)";
        QTest::newRow("top level a list")
            << 200 << QByteArray("[" + berlin + "]") << jsonUtf8 << QStringList()
            << R"(Error fetch servers TypeError: Expected an object with "data" in the answer, found a list)";
        // Only status 200 is read as a list. A 201 with a valid body still fails, and the failure
        // line quotes the body as text.
        QTest::newRow("201") << 201 << list({berlin}) << jsonUtf8 << QStringList()
                             << "Failed to fetch servers: " + QString::fromUtf8(list({berlin}));
        // A 204 with no body and no content type leaves the failure line ending right after the
        // colon.
        QTest::newRow("204") << 204 << QByteArray() << std::optional<QByteArray>() << QStringList()
                             << "Failed to fetch servers: ";
        QTest::newRow("500 with text")
            << 500 << QByteArray("Internal error") << std::optional<QByteArray>("text/plain") << QStringList()
            << "Failed to fetch servers: Internal error";
        QTest::newRow("500 empty") << 500 << QByteArray() << std::optional<QByteArray>("text/plain")
                                   << QStringList() << "Failed to fetch servers: ";
        // Without a charset, each byte of the two-byte UTF-8 sequence becomes its own Latin-1
        // character. The name therefore comes through, with one character more than UTF-8 decoding
        // would give.
        QTest::newRow("no charset reads UTF-8 as Latin-1")
            << 200 << list({entry("Z\xc3\xbcrich", "ch1.test")})
            << std::optional<QByteArray>("application/json")
            << QStringList{QString::fromLatin1("Z\xc3\xbcrich")} << "";
        // Named as iso-8859-1, the single byte FC reads as ü, which gives Zürich.
        QTest::newRow("Latin-1 named") << 200 << list({entry("Z\xfcrich", "ch1.test")})
                                       << std::optional<QByteArray>("application/json; charset=iso-8859-1")
                                       << QStringList{QStringLiteral("Zürich")} << "";
        QTest::newRow("UTF-8 named") << 200 << list({entry("Z\xc3\xbcrich", "ch1.test")}) << jsonUtf8
                                     << QStringList{QStringLiteral("Zürich")} << "";
        // An error body with no content type is printed the same way, byte for byte as Latin-1.
        QTest::newRow("500 printed as Latin-1")
            << 500 << QByteArray("Z\xc3\xbcrich") << std::optional<QByteArray>() << QStringList()
            << "Failed to fetch servers: " + QString::fromLatin1("Z\xc3\xbcrich");
        // A body that claims UTF-8 but holds an invalid byte is a format error even on a failing
        // status. That error line replaces the "Failed to fetch servers" line.
        QTest::newRow("500 body not UTF-8")
            << 500 << QByteArray("Z\xfcrich") << std::optional<QByteArray>("text/plain; charset=utf-8")
            << QStringList() << "Error fetch servers FormatException: The answer is not valid UTF-8";
    }
    void fetchesTheServerList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QByteArray>, contentType);
        QFETCH(QStringList, names);
        QFETCH(QString, line);

        // The service answers the "list" endpoint with this status, body and content type. init
        // resets the service before the next test function.
        QVERIFY(service_.setAnswer(QStringLiteral("list"), status, body, contentType));
        ApiService api(settings());
        // On each failure row the result is simply empty, so only the printed line tells the
        // causes apart.
        const auto servers = awaitTask(api.fetchIkev2Servers());

        QStringList got;
        for (const auto &server : servers)
            got.append(server->name());
        QCOMPARE(got, names);
        // In the duplicate-domain row, two equal records must still become two distinct objects.
        if (servers.size() == 2)
            QVERIFY(servers[0] != servers[1]);

        // An empty line means success must print nothing. Otherwise there must be exactly one
        // line, compared whole or, with a trailing *, only by its start, since parser messages
        // vary.
        if (line.isEmpty()) {
            QCOMPARE(printed_, QStringList());
        } else {
            QCOMPARE(printed_.size(), 1);
            if (line.endsWith(QLatin1Char('*')))
                QVERIFY2(printed_[0].startsWith(line.chopped(1)), qPrintable(printed_[0]));
            else
                QCOMPARE(printed_[0], line);
        }
    }

    // The reading of an answer on its own: what repeats, what is passed
    // over, and which fault decides.
    void readsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error");  // empty: none; a trailing * matches the start

        const QByteArray berlin = entry("Berlin", "de1.test");
        // When a key repeats within a record, the later value replaces the earlier one. So a wrong
        // first "name" does no harm, while a wrong last one fails.
        QTest::newRow("repeated key, the last counts")
            << QByteArray(
                   R"({"data":[{"name":1,"name":"Oslo","main_ip":"192.0.2.1","main_domain":"no1.test",)"
                   R"("country_code":"no","city_string":"Oslo","country_string":"Norway"}]})")
            << QStringList{"Oslo"} << "";
        QTest::newRow("repeated key, the last fails")
            << QByteArray(
                   R"({"data":[{"name":"Oslo","main_ip":"192.0.2.1","main_domain":"no1.test",)"
                   R"("country_code":"no","city_string":"Oslo","country_string":"Norway","name":null}]})")
            << QStringList() << R"(TypeError: Expected text for "name", found null)";
        // The same holds for "data" at the top level: the earlier list, holding 7, is discarded
        // without its elements being checked.
        QTest::newRow("repeated data, the last counts")
            << QByteArray("{\"data\":[7],\"data\":[" + berlin + "]}") << QStringList{"Berlin"} << "";
        QTest::newRow("escaped key names")
            << QByteArray("{\"d\\u0061ta\":[" + berlin + "]}") << QStringList{"Berlin"} << "";
        // A number too large or too small for a double in a key that is not
        // read is passed over like any other value.
        QTest::newRow("huge number in an extra key") << list({entry("Berlin", "de1.test", ",\"load\":1e400"),
                                                              entry("Paris", "fr1.test", ",\"x\":-1e-400")})
                                                     << QStringList{"Berlin", "Paris"} << "";
        QTest::newRow("huge number outside data")
            << QByteArray("{\"total\":1e999,\"data\":[" + berlin + "]}") << QStringList{"Berlin"} << "";
        // An out-of-range number is passed over only when its key is not read. main_ip is read,
        // and such a value is still a number rather than text.
        QTest::newRow("huge number as main_ip")
            << QByteArray(
                   R"({"data":[{"name":"X","main_ip":1e400,"main_domain":"x.test","country_code":"de",)"
                   R"("city_string":"Berlin","country_string":"Germany"}]})")
            << QStringList() << R"(TypeError: Expected text for "main_ip", found a number)";
        // A fault of syntax anywhere outweighs a record that cannot be made.
        QTest::newRow("bad element, then a syntax fault") << QByteArray("{\"data\":[7," + berlin + "],}")
                                                          << QStringList() << "FormatException: Not JSON: *";
        // Elements are checked in order and the first failure is reported, so the null at index 1
        // is named rather than the true after it.
        QTest::newRow("first bad element decides")
            << QByteArray("{\"data\":[" + berlin + ",null,true]}") << QStringList()
            << R"(TypeError: Expected an object in "data", found null)";
        // A scalar at the top level and an empty body are both refused as format errors.
        QTest::newRow("a scalar answer") << QByteArray("42") << QStringList() << "FormatException: *";
        QTest::newRow("an empty answer") << QByteArray() << QStringList() << "FormatException: *";
        // A null "data" counts as present but not a list, unlike a missing key, which is reported
        // as "found nothing".
        QTest::newRow("data null") << QByteArray(R"({"data":null})") << QStringList()
                                   << R"(TypeError: Expected a list for "data", found null)";
    }
    void readsTheAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QFETCH(QString, error);
        QStringList got;
        QString thrown;
        try {
            // Calling parseServerList directly tests the reading apart from HTTP and printing. Its
            // error text lacks the "Error fetch servers" prefix seen in the printed lines.
            for (const auto &server : parseServerList(body, "application/json; charset=utf-8"))
                got.append(server->name());
        } catch (...) {
            thrown = QString::fromStdString(errorText(std::current_exception()));
        }
        QCOMPARE(got, names);
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(thrown.startsWith(error.chopped(1)), qPrintable(thrown));
        else
            QCOMPARE(thrown, error);
    }

    // With no answer set, the service returns its demo list. The test also checks that the request
    // was a POST with a JSON content type and an empty body.
    void postsWithoutBody()
    {
        ApiService api(settings());
        QCOMPARE(api.serverListPath(), QStringLiteral("/api/client/openvpn/list"));
        QCOMPARE(api.apiHost(), QStringLiteral("127.0.0.1"));
        const auto servers = awaitTask(api.fetchIkev2Servers());
        QVERIFY(servers.size() >= 40);  // the service's demo list
        QCOMPARE(servers[0]->mainDomain(), QStringLiteral("de1.vpn.brightfern.test"));

        // lastRequest is empty when the endpoint saw no request, which the untrusted-service test
        // relies on.
        const auto request = service_.lastRequest(QStringLiteral("list"));
        QVERIFY(request);
        QCOMPARE(request->method, QByteArray("POST"));
        QCOMPARE(request->contentType, QByteArray("application/json"));
        QCOMPARE(request->body, QByteArray());
        QCOMPARE(printed_, QStringList());
    }

    void serverDownGivesEmptyList()
    {
        // Starting and then stopping a second service gives a port with no listener, so the
        // connection is refused rather than left waiting.
        AccountServiceFixture down;
        QVERIFY2(down.start(), qPrintable(down.errorString()));
        const quint16 port = down.port();
        down.stop();

        // Reusing the running service's CA file ensures that the missing listener, not certificate
        // trust, causes the failure.
        ApiService api(AccountServiceSettings{QStringLiteral("127.0.0.1"), port, service_.caFile()});
        QVERIFY(awaitTask(api.fetchIkev2Servers()).empty());
        QCOMPARE(printed_.size(), 1);
        QVERIFY2(printed_[0].startsWith(QLatin1String("Error fetch servers HttpClientException: ")),
                 qPrintable(printed_[0]));
        QVERIFY2(printed_[0].contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(printed_[0]));
    }

    void untrustedServiceGivesEmptyList()
    {
        // Without the CA file the client rejects the service's certificate. The handshake fails
        // before any request reaches the endpoint, which the empty lastRequest below confirms.
        ApiService api(AccountServiceSettings{QStringLiteral("127.0.0.1"), service_.port(), {}});
        QVERIFY(awaitTask(api.fetchIkev2Servers()).empty());
        QCOMPARE(printed_.size(), 1);
        QVERIFY2(printed_[0].startsWith(QLatin1String("Error fetch servers HttpClientException: SSL")),
                 qPrintable(printed_[0]));
        QVERIFY(!service_.lastRequest(QStringLiteral("list")));
    }

    // An answer that never ends, or one larger than a real list could be, is
    // stopped at the limit: an empty list and the failure line, and memory
    // stays bounded (without the limit it grew by about 300 MB a second until
    // the kernel killed the process).
    void hostileBodiesGiveAnEmptyListWithBoundedMemory_data()
    {
        QTest::addColumn<qint64>("size");  // negative: a body that never ends
        QTest::newRow("never ends") << qint64(-1);
        // One byte past the limit is the smallest body that must be stopped. The four-gigabyte
        // body checks that the stop holds far beyond the limit.
        QTest::newRow("one byte past the limit") << kMaximumAnswerBodySize + 1;
        QTest::newRow("four gigabytes") << (qint64(4) << 30);
    }
    void hostileBodiesGiveAnEmptyListWithBoundedMemory()
    {
        QFETCH(qint64, size);
        QVERIFY(service_.setStreamedAnswer(QStringLiteral("list"), 200,
                                           size < 0 ? std::nullopt : std::optional<qint64>(size)));
        ApiService api(settings());
        // Peak memory may rise by less than twice the limit. That allows for the body held up to
        // the limit, while an unbounded read would go far past it.
        const qint64 growth = peakMemoryGrowth([&] { QVERIFY(awaitTask(api.fetchIkev2Servers()).empty()); });
        QVERIFY2(growth < 2 * kMaximumAnswerBodySize, qPrintable(QString::number(growth)));
        // Each size ends the same way: no servers and one line naming the limit in bytes, built
        // from the same constant.
        QCOMPARE(
            printed_,
            QStringList(QStringLiteral("Error fetch servers HttpClientException: The answer's body is larger "
                                       "than %1 bytes; the request was stopped")
                            .arg(kMaximumAnswerBodySize)));
    }

    void serviceMayGoAwayDuringTheRequest()
    {
        auto api = std::make_unique<ApiService>(settings());
        auto task = api->fetchIkev2Servers();
        // The ApiService is destroyed while its task is still pending. The task still completes
        // with the full demo list, so it does not depend on that object staying alive.
        api.reset();
        QVERIFY(awaitTask(std::move(task)).size() >= 40);
    }
};

QTEST_GUILESS_MAIN(TestApiService)
#include "tst_api_service.moc"
