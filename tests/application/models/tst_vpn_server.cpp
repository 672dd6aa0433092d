// Server records from decoded JSON entries: which entries make a record, which
// key decides a failure, and that records are compared by identity.

#include "models/VpnServer.h"
#include "models/type_error.h"

#include <QJsonArray>
#include <QtTest>

#include <concepts>

namespace {

// A complete entry in which all six keys hold strings. Each refusal row is built from it by
// removing or replacing one or two keys, so every row isolates a single fault.
QJsonObject validEntry()
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Zürich")},
                       {QStringLiteral("main_ip"), QStringLiteral("192.0.2.7")},
                       {QStringLiteral("main_domain"), QStringLiteral("ch1.vpn.brightfern.test")},
                       {QStringLiteral("country_code"), QStringLiteral("ch")},
                       {QStringLiteral("city_string"), QStringLiteral("Zürich")},
                       {QStringLiteral("country_string"), QStringLiteral("Switzerland")}};
}

// Returns entry with key removed when value is undefined, and with key set to value otherwise. The
// object is taken by value, so nesting two calls changes two keys and leaves validEntry's result
// untouched.
QJsonObject with(QJsonObject entry, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    return entry;
}

}  // namespace

// A compile-time check that VpnServer has neither == nor !=. Any comparison of two results
// therefore compares the pointer-like handles, which is identity.
static_assert(!std::equality_comparable<VpnServer>, "records have no equality of their own");

class TestVpnServer : public QObject {
    Q_OBJECT

private slots:
    // fromJson neither trims, validates nor changes the case of strings: padding, a non-address
    // main_ip and an upper-case domain all come back as given. Extra keys such as load and tags
    // are ignored.
    void keepsTheFieldsAsTheyArrive()
    {
        QJsonObject entry{{QStringLiteral("name"), QStringLiteral(" Zürich  ")},
                          {QStringLiteral("main_ip"), QStringLiteral("not an address")},
                          {QStringLiteral("main_domain"), QStringLiteral("CH1.vpn.brightfern.test")},
                          {QStringLiteral("country_code"), QStringLiteral("")},
                          {QStringLiteral("city_string"), QStringLiteral("")},
                          {QStringLiteral("country_string"), QStringLiteral("Schweiz")},
                          {QStringLiteral("load"), 12},
                          {QStringLiteral("tags"), QJsonArray{QStringLiteral("fast")}}};
        const auto server = VpnServer::fromJson(entry);
        QVERIFY(server);
        QCOMPARE(server->name(), QStringLiteral(" Zürich  "));
        QCOMPARE(server->mainIp(), QStringLiteral("not an address"));
        QCOMPARE(server->mainDomain(), QStringLiteral("CH1.vpn.brightfern.test"));
        // The empty country_code compares equal to QString(), because QString equality treats an
        // empty string and a null string alike.
        QCOMPARE(server->countryCode(), QString());
        QCOMPARE(server->countryString(), QStringLiteral("Schweiz"));
    }

    void refusesEntries_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<QString>("found");
        // An undefined value makes with() drop the key, which gives the "found nothing" case as
        // opposed to an explicit null.
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("city missing") << with(validEntry(), "city_string", missing) << "city_string"
                                      << "nothing";
        QTest::newRow("city null") << with(validEntry(), "city_string", QJsonValue::Null) << "city_string"
                                   << "null";
        QTest::newRow("main_ip a number") << with(validEntry(), "main_ip", 192) << "main_ip"
                                          << "a number";
        QTest::newRow("name null") << with(validEntry(), "name", QJsonValue::Null) << "name"
                                   << "null";
        QTest::newRow("country_code a flag") << with(validEntry(), "country_code", true) << "country_code"
                                             << "a flag";
        QTest::newRow("main_domain a list")
            << with(validEntry(), "main_domain", QJsonArray{QStringLiteral("a")}) << "main_domain"
            << "a list";
        QTest::newRow("country_string an object")
            << with(validEntry(), "country_string", QJsonObject{}) << "country_string"
            << "an object";
        // Rows with two faults fix the order in which keys are checked: name before
        // country_string, and main_ip before city_string. The error names the first faulty key
        // reached.
        QTest::newRow("name and country_string missing fail on name")
            << with(with(validEntry(), "name", missing), "country_string", missing) << "name"
            << "nothing";
        QTest::newRow("main_ip before city")
            << with(with(validEntry(), "city_string", missing), "main_ip", 1) << "main_ip"
            << "a number";
        // An empty object fails on name, so name is the first key read.
        QTest::newRow("empty object") << QJsonObject() << "name"
                                      << "nothing";
    }
    void refusesEntries()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, failingKey);
        QFETCH(QString, found);
        try {
            VpnServer::fromJson(entry);
            // Reached only when fromJson returns without throwing a TypeError.
            QFAIL("no type error");
        } catch (const TypeError &error) {
            // The text must start with "TypeError: ", name the failing key in double quotes, and
            // end with "found " plus the kind of value seen. For example, main_ip set to 192 ends
            // in "found a number".
            const QString text = QString::fromStdString(error.toString());
            QVERIFY2(text.startsWith(QLatin1String("TypeError: ")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1Char('"') + failingKey + QLatin1Char('"')), qPrintable(text));
            QVERIFY2(text.endsWith(QLatin1String("found ") + found), qPrintable(text));
        }
    }

    void identicalEntriesAreTwoServers()
    {
        const auto first = VpnServer::fromJson(validEntry());
        const auto second = VpnServer::fromJson(validEntry());
        // Two results from the same entry differ under != although their fields match, because
        // only the handles are compared.
        QVERIFY(first != second);
        QCOMPARE(first->mainDomain(), second->mainDomain());
    }
};

QTEST_GUILESS_MAIN(TestVpnServer)
#include "tst_vpn_server.moc"
