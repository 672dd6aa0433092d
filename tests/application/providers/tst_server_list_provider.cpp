// The server-list state against the substitute account service and real
// preferences: the fetched list comes before the restored selection, the
// selection is restored by exact main domain, and a tap is shown at once and
// saved for the next run.

#include "account_service_fixture.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "providers/server_list_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Builds one server record as UTF-8 JSON bytes. Only the name and the main domain change between
// calls; every other field is the same fixed value, so records made here differ only in those two
// fields.
QByteArray entry(const QString &name, const QString &mainDomain)
{
    // The two raw string pieces join into one literal, and arg fills %1 with the name and %2 with
    // the main domain, in that order.
    return QStringLiteral(
               R"({"name": "%1", "main_ip": "192.0.2.1", "main_domain": "%2", "country_code": "de",)"
               R"( "city_string": "City", "country_string": "Germany"})")
        .arg(name, mainDomain)
        .toUtf8();
}

// Wraps the records in a top-level "data" array and names each one by its position. For example,
// {"a.test", "b.test"} gives "Server 0" with a.test and "Server 1" with b.test, and an empty list
// gives {"data": []}.
QByteArray listOf(const QStringList &mainDomains)
{
    QByteArrayList entries;
    for (int i = 0; i < mainDomains.size(); ++i)
        entries.append(entry("Server " + QString::number(i), mainDomains[i]));
    // join puts ", " only between entries, so no comma trails the last record and the body stays
    // valid JSON.
    return "{\"data\": [" + entries.join(", ") + "]}";
}

}  // namespace

class TestServerListProvider : public QObject {
    Q_OBJECT

    AccountServiceFixture service;
    // These are held by pointer so that init and cleanup can build them again for every test
    // function and every data row.
    std::unique_ptr<TestPreferences> prefs;
    std::unique_ptr<FlutterEngine> engine;
    std::unique_ptr<PrintedLines> printed;
    std::unique_ptr<UnhandledErrors> unhandled;

    // Points the API at the fixture's host, port and CA file, so the notifier's fetch reaches the
    // substitute service.
    AccountServiceSettings settings() const { return {service.host(), service.port(), service.caFile()}; }

    std::shared_ptr<ServerListNotifier> makeNotifier()
    {
        // The notifier starts its fetch when it is constructed, which is why the tests set the
        // answer before calling this and wait for states right after it.
        return std::make_shared<ServerListNotifier>(PreferencesManager(), ApiService(settings()));
    }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.errorString())); }

    // Runs before each test function and each data row. The service is reset and new preferences,
    // engine and recorders are made, so no saved selection, answer or recorded error carries over
    // from the previous row.
    void init()
    {
        QVERIFY(service.reset());
        prefs = std::make_unique<TestPreferences>();
        engine = std::make_unique<FlutterEngine>(QStringLiteral("/nonexistent"));
        // The preferences must be registered on the engine before any notifier is made, because
        // each notifier uses the default preferences.
        prefs->registerOn(*engine);
        printed = std::make_unique<PrintedLines>();
        unhandled = std::make_unique<UnhandledErrors>();
    }
    // Destroys the objects in the reverse order of init: the recorders go first and the
    // preferences last.
    void cleanup()
    {
        unhandled.reset();
        printed.reset();
        engine.reset();
        prefs.reset();
    }

    void theListComesFirstThenTheRestoredSelection_data()
    {
        QTest::addColumn<QStringList>("mainDomains");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("saved");
        // A value of -1 means the restored state must have no selection at all; 0 is the fallback
        // to the first server.
        QTest::addColumn<int>("selected");  // index into the list; -1: none
        const QStringList three{"de1.test", "de2.test", "nl1.test"};
        QTest::newRow("nothing saved") << three << 200 << std::optional<QString>() << 0;
        QTest::newRow("the second saved") << three << 200 << std::optional<QString>("de2.test") << 1;
        // A saved domain with no exact match falls back to the first server, index 0. The next two
        // rows show that a difference in letter case or a leading blank also counts as no match.
        QTest::newRow("no match") << three << 200 << std::optional<QString>("fr1.test") << 0;
        QTest::newRow("other letter case") << three << 200 << std::optional<QString>("DE2.test") << 0;
        QTest::newRow("blanks around") << three << 200 << std::optional<QString>(" de2.test") << 0;
        // With two equal domains the first of them is chosen: index 1, not 2.
        QTest::newRow("the first of two matches")
            << QStringList{"a.test", "b.test", "b.test"} << 200 << std::optional<QString>("b.test") << 1;
        // An empty list leaves nothing to fall back to, so there is no selection even though a
        // domain is saved.
        QTest::newRow("empty list") << QStringList() << 200 << std::optional<QString>("de2.test") << -1;
        // Status 500 leaves the list empty (the size check below expects 0), so nothing is
        // selected.
        QTest::newRow("failed fetch") << three << 500 << std::optional<QString>("de2.test") << -1;
    }
    void theListComesFirstThenTheRestoredSelection()
    {
        QFETCH(QStringList, mainDomains);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, saved);
        QFETCH(int, selected);
        // The answer has to be in place before makeNotifier, because construction already starts
        // the fetch.
        QVERIFY(service.setAnswer("list", status, listOf(mainDomains)));
        // The preferences are written only for rows that have a value, so the "nothing saved" row
        // starts with nothing stored.
        if (saved)
            awaitTask(PreferencesManager().saveLastSelectedServer(*saved));

        auto notifier = makeNotifier();
        // Right after construction, before the event loop has run, the state holds neither a list
        // nor a selection.
        QVERIFY(notifier->debugState().serverList.empty());
        QVERIFY(!notifier->debugState().selectedServer);
        StateRecorder recorder(*notifier);
        // Exactly two replacements are expected: the list first, then the restored selection. QTRY
        // keeps the event loop running until both have arrived.
        QTRY_COMPARE(recorder.values.size(), size_t(2));

        const ServerListState &listed = recorder.values[0];
        const ServerListState &restored = recorder.values[1];
        // For a failed fetch the listed state is empty.
        QCOMPARE(listed.serverList.size(), size_t(status == 200 ? mainDomains.size() : 0));
        QVERIFY(!listed.selectedServer);
        // Comparing vectors of shared pointers compares the pointers, so restoring keeps the very
        // same record objects and does not make copies.
        QVERIFY(restored.serverList == listed.serverList);  // the same records
        // Comparing the raw pointers checks identity: the selection has to be the object at that
        // index of the list.
        if (selected < 0)
            QVERIFY(!restored.selectedServer);
        else
            QCOMPARE(restored.selectedServer.get(), restored.serverList[size_t(selected)].get());

        // Restoring writes nothing back.
        QCOMPARE(awaitTask(PreferencesManager().loadLastSelectedServer()), saved);
        // No row may raise an unhandled error, not even the failed fetch.
        QCOMPARE(unhandled->texts, QStringList());
    }

    void aTapIsShownAtOnceThenSaved()
    {
        QVERIFY(service.setAnswer("list", 200, listOf({"de1.test", "de2.test", "nl1.test"})));
        auto notifier = makeNotifier();
        // Waits for the restored selection first, so that the recorder below sees only what the
        // tap does.
        QTRY_VERIFY(notifier->debugState().selectedServer);
        const auto third = notifier->debugState().serverList[2];

        StateRecorder recorder(*notifier);
        // The task is created but not awaited. The selection is replaced before its first
        // suspension, while the save is still pending.
        QCoro::Task<> select = notifier->selectServer(third);
        // One replacement has already arrived, it shows the third server, and the preferences file
        // is still empty, so the save has not finished yet.
        QCOMPARE(recorder.values.size(), size_t(1));  // before the save has finished
        QCOMPARE(notifier->debugState().selectedServer.get(), third.get());
        QCOMPARE(prefs->fileContents(), QByteArray());
        // Awaiting lets the save finish, after which the main domain of the third server is
        // stored.
        awaitTask(std::move(select));
        QCOMPARE(awaitTask(PreferencesManager().loadLastSelectedServer()),
                 std::optional<QString>("nl1.test"));

        // The same server again: replaced and saved all the same.
        awaitTask(notifier->selectServer(third));
        // Selecting the server that is already selected still makes a second replacement.
        QCOMPARE(recorder.values.size(), size_t(2));

        // The next run restores it.
        auto next = makeNotifier();
        // A new notifier reads the stored domain back and restores it the way the row tests do.
        QTRY_VERIFY(next->debugState().selectedServer);
        QCOMPARE(next->debugState().selectedServer->mainDomain(), QString("nl1.test"));
    }

    void aDamagedStoreEndsTheFetchAfterTheList()
    {
        QVERIFY(service.setAnswer("list", 200, listOf({"de1.test", "de2.test"})));
        // A folder in place of the file: it cannot be read, even by root.
        QVERIFY(QDir().mkpath(prefs->filePath()));
        auto notifier = makeNotifier();
        StateRecorder recorder(*notifier);
        // The failed load shows up as an unhandled error and does not appear in the state.
        QTRY_COMPARE(unhandled->texts.size(), 1);
        QVERIFY2(unhandled->texts[0].startsWith("PlatformException(PREFERENCES_UNREADABLE"),
                 qPrintable(unhandled->texts[0]));
        // Only the list replacement arrives; the restoring one never does.
        QCOMPARE(recorder.values.size(), size_t(1));
        QCOMPARE(notifier->debugState().serverList.size(), size_t(2));
        QVERIFY(!notifier->debugState().selectedServer);

        // A tap still shows, though it cannot be saved.
        const auto first = notifier->debugState().serverList[0];
        // The save throws PlatformException, but the next check shows that the selection was
        // replaced before the save.
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(notifier->selectServer(first)));
        QCOMPARE(notifier->debugState().selectedServer.get(), first.get());
        // The failed save leaves the folder as it was.
        QVERIFY(QFileInfo(prefs->filePath()).isDir());
    }

    void theServiceIsAskedOnce()
    {
        auto notifier = makeNotifier();
        QTRY_VERIFY(notifier->debugState().selectedServer);
        // No answer is set here, so the service sends its own list of at least 40 servers, and
        // with nothing saved the first of them is restored.
        QVERIFY(notifier->debugState().serverList.size() >= 40);  // the service's demo list
        QCOMPARE(notifier->debugState().selectedServer->mainDomain(), QString("de1.vpn.brightfern.test"));
        const auto request = service.lastRequest("list");
        QVERIFY(request);
        // The list request is sent with an empty body.
        QCOMPARE(request->body, QByteArray());
    }
};

// QTEST_MAIN makes the application and runs every private slot, with init and cleanup around each
// test.
QTEST_MAIN(TestServerListProvider)
#include "tst_server_list_provider.moc"
