// The search of the home screen's list over the text it keeps for the whole
// list: the same servers as the field-by-field test, in list order, each once,
// for queries that meet the edges of that text (field ends, separators in a
// query or in a field, lower-casing that changes lengths).

#include "screens/server_search.h"

#include <QJsonObject>
#include <QtTest>

namespace {

ServerList servers(const QList<QStringList> &fields)
{
    ServerList::Items items;
    for (const QStringList &f : fields) {
        items.push_back(VpnServer::fromJson(QJsonObject{
            {"name", f[0]},
            {"main_ip", "192.0.2.1"},
            {"main_domain", f[0] + ".vpn.brightfern.test"},
            {"country_code", f[1]},
            {"city_string", "City"},
            {"country_string", f[2]},
        }));
    }
    return items;
}

const QChar kNonCharacter(0xFFFF);

const QList<QStringList> kServers = {
    {"Berlin", "de", "Germany"},
    {"Basel", "ch", "Switzerland"},
    {"Zürich", "ch", "Switzerland"},
    {"İzmir", "tr", "Türkiye"},
    {"Split" + QString(kNonCharacter) + "Town", "hr", "Croatia"},
    {"Dessau", "de", "Deutschland"},
    {"Essen", "de", "Germany"},
};

}  // namespace

class TestServerSearch : public QObject {
    Q_OBJECT
private slots:
    void findsWhatTheFieldByFieldTestFinds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("empty: all") << "" << QList<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("one letter, many places in one server") << "s" << QList<int>{1, 2, 4, 5, 6};
        QTest::newRow("a repeated letter") << "ss" << QList<int>{5, 6};
        QTest::newRow("the end of a field") << "lin" << QList<int>{0};
        QTest::newRow("a whole field") << "de" << QList<int>{0, 5, 6};
        QTest::newRow("name and code run together") << "berlinde" << QList<int>{};
        QTest::newRow("code and country run together") << "chswitz" << QList<int>{};
        QTest::newRow("longer than any field") << "switzerlandswitzerland" << QList<int>{};
        QTest::newRow("non-ASCII") << "zür" << QList<int>{2};
        QTest::newRow("lower-casing that adds a character") << "i̇zmir" << QList<int>{3};
        QTest::newRow("the separator's character, held by a name")
            << "t" + QString(kNonCharacter) + "t" << QList<int>{4};
        QTest::newRow("the separator's character across fields")
            << "n" + QString(kNonCharacter) + "d" << QList<int>{};
        QTest::newRow("the separator's character alone") << QString(kNonCharacter) << QList<int>{4};
        QTest::newRow("nothing holds it") << "xyz" << QList<int>{};
    }
    void findsWhatTheFieldByFieldTestFinds()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, rows);
        ServerSearch search;
        search.setServers(servers(kServers));
        const std::vector<int> found = search.matching(query);
        QCOMPARE(QList<int>(found.begin(), found.end()), rows);
        QList<int> oneByOne;
        for (int i = 0; i < int(search.servers().size()); ++i) {
            if (serverMatches(*search.servers()[size_t(i)], query))
                oneByOne.append(i);
        }
        QCOMPARE(oneByOne, rows);
    }

    // Typing on, deleting back and starting again, on one search that keeps its
    // recent answers: each answer as the field-by-field test gives it.
    void typingOnAndBack()
    {
        ServerSearch search;
        search.setServers(servers(kServers));
        const QStringList queries = {"s",     "ss", "sse", "ss", "s",  "",    "e",    "es",    "ess",
                                     "essen", "es", "e",   "d",  "de", "deu", "deut", "deuts", "deutsch",
                                     "z",     "zü", "s",   "sw", "d",  "e",   "es",   "s"};
        for (const QString &query : queries) {
            QList<int> oneByOne;
            for (int i = 0; i < int(search.servers().size()); ++i) {
                if (serverMatches(*search.servers()[size_t(i)], query))
                    oneByOne.append(i);
            }
            const std::vector<int> found = search.matching(query);
            QVERIFY2(QList<int>(found.begin(), found.end()) == oneByOne, qPrintable(query));
        }
        // A new list forgets the answers about the old one.
        search.setServers(servers({{"Oslo", "no", "Norway"}, {"Essen", "de", "Germany"}}));
        const std::vector<int> found = search.matching("es");
        QCOMPARE(QList<int>(found.begin(), found.end()), QList<int>{1});
    }

    // A long list is indexed on a worker thread; the first search waits for it.
    void aLongListIsIndexedOffTheMainThread()
    {
        QList<QStringList> fields;
        for (int i = 0; i < 20000; ++i)
            fields.append({QString("Server %1").arg(i), i % 2 ? "de" : "at", i % 3 ? "Germany" : "Austria"});
        ServerSearch search;
        search.setServers(servers(fields));
        for (const QString query : {"ger", "1234", "server 1999", "at", "austria", "zz"}) {
            QList<int> oneByOne;
            for (int i = 0; i < int(search.servers().size()); ++i) {
                if (serverMatches(*search.servers()[size_t(i)], query))
                    oneByOne.append(i);
            }
            const std::vector<int> found = search.matching(query);
            QVERIFY2(QList<int>(found.begin(), found.end()) == oneByOne, qPrintable(query));
        }
        // Replaced before its index was made: the new list's answers.
        search.setServers(servers(fields.mid(0, 19000) + QList<QStringList>(1000, {"Oslo", "no", "Norway"})));
        search.setServers(servers(QList<QStringList>(10000, {"Oslo", "no", "Norway"})));
        QCOMPARE(search.matching("oslo").size(), size_t(10000));
        QCOMPARE(search.matching("ger").size(), size_t(0));
    }

    // A copy of the kept list is recognised by its store; another list with
    // the same records counts as the same; other records do not.
    void recognisesTheListItHolds()
    {
        const ServerList list = servers(kServers);
        ServerSearch search;
        search.setServers(list);
        const ServerList copy = list;
        QVERIFY(copy.sharesStoreWith(search.servers()));
        QVERIFY(search.holds(copy));
        QVERIFY(search.holds(ServerList(ServerList::Items(list.begin(), list.end()))));
        QVERIFY(!search.holds(servers(kServers)));
        QVERIFY(!search.holds(ServerList()));
    }
};

QTEST_APPLESS_MAIN(TestServerSearch)
#include "tst_server_search.moc"
