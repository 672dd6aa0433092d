// The saved VPN preferences: what a save writes, what a load gives back, that
// a file whose content cannot be used is set aside and the load starts empty,
// and that a file that cannot be read fails the load and stays as it is.

#include "ne_test_helpers.h"

#include "async_testing/capture_fd.h"
#include "network_extension_testing/ne_testing.h"
#include "network_extension/ne_vpn_manager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets every field the preferences file stores, including a password reference holding a zero byte
// and a 0xFF byte, so a save and load round trip must keep arbitrary binary data.
std::shared_ptr<NEVPNProtocolIKEv2> sampleProtocol(std::string server = "vpn.example.test")
{
    auto protocol = std::make_shared<NEVPNProtocolIKEv2>();
    protocol->serverAddress = server;
    protocol->remoteIdentifier = server;
    protocol->authenticationMethod = NEVPNIKEAuthenticationMethodNone;
    protocol->username = "J\xC3\xBCrgen";
    protocol->passwordReference = std::vector<uint8_t>{0, 1, 2, 0xFF, 'r', 'e', 'f'};
    protocol->useExtendedAuthentication = true;
    protocol->disconnectOnSleep = false;
    return protocol;
}

}  // namespace

class TestVpnPreferences : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    // Expected location of the saved file under the temporary configuration directory; set once in
    // initTestCase.
    QString path;

    // Reads the file raw. The marker makes a missing file compare unequal to saved content,
    // including an empty file.
    QByteArray fileBytes() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void writeFile(const QByteArray &bytes)
    {
        // Creates the parent directory first, because init removes the whole configuration tree.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // Set before any call into the manager, so the file ends up in config, where path expects
        // it.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        path = config.filePath("brightfern/vpn-configuration.json");
    }

    void init()
    {
        NEVPNTesting::reset();
        // Wipes the directory, including any damaged files set aside by earlier rows, so every
        // test starts with no file and at most the set-aside copy it makes.
        QDir(config.path()).removeRecursively();
        QDir().mkpath(config.path());
    }

    void nothingSavedLoadsNothing()
    {
        // The configuration in memory must be replaced by the empty result of the load and not
        // kept.
        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol());
        Completion done = loadPreferences();
        QVERIFY(!done.error);
        QVERIFY(!NEVPNManager::sharedManager()->protocolConfiguration());
        QVERIFY(!NEVPNManager::sharedManager()->isEnabled());
        QVERIFY(!QFile::exists(path));  // a load never writes
    }

    void saveThenLoadGivesTheConfigurationBack()
    {
        NEVPNManager *manager = NEVPNManager::sharedManager();
        manager->setProtocolConfiguration(sampleProtocol());
        manager->setEnabled(true);
        Completion saved = savePreferences();
        QVERIFY(!saved.error);
        QVERIFY(QFile::exists(path));
        // The file must be private to its owner, with no read or write bits for group or others.
        QCOMPARE(QFile::permissions(path) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());

        // Reset between the save and the load, so the comparison checks what the file gives back.
        NEVPNTesting::reset();
        Completion loaded = loadPreferences();
        QVERIFY(!loaded.error);
        QVERIFY(manager->protocolConfiguration());
        QCOMPARE(*manager->protocolConfiguration(), *sampleProtocol());
        QVERIFY(manager->isEnabled());
    }

    void saveReplacesTheWholeConfiguration()
    {
        NEVPNManager *manager = NEVPNManager::sharedManager();
        manager->setProtocolConfiguration(sampleProtocol("first.example.test"));
        manager->setEnabled(true);
        QVERIFY(!savePreferences().error);
        auto second = sampleProtocol("second.example.test");
        // The second save drops the reference, and the load must not bring back the first save's
        // reference.
        second->passwordReference.reset();
        manager->setProtocolConfiguration(second);
        QVERIFY(!savePreferences().error);

        NEVPNTesting::reset();
        QVERIFY(!loadPreferences().error);
        QCOMPARE(*manager->protocolConfiguration(), *second);
    }

    void aSaveOfWhatTheFileHoldsLeavesItInPlace()
    {
        // Every start saves; the same configuration again is not written anew.
        NEVPNManager *manager = NEVPNManager::sharedManager();
        manager->setProtocolConfiguration(sampleProtocol("same.example.test"));
        manager->setEnabled(true);
        QVERIFY(!savePreferences().error);
        // Inode number of the file, or 0 when stat fails. A file written anew shows up as a
        // different inode, while a file left untouched keeps its own.
        const auto inode = [this] {
            struct stat info = {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        const ino_t first = inode();
        // Nonzero means the first save created the file.
        QVERIFY(first != 0);
        QVERIFY(!savePreferences().error);
        QCOMPARE(inode(), first);

        // Opened to others, it is written anew, closed again.
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther));
        QVERIFY(!savePreferences().error);
        QVERIFY(inode() != first);
        // The rewrite removes that permission again.
        QCOMPARE(QFile::permissions(path) & QFile::ReadOther, QFileDevice::Permissions());

        // A change is written.
        const ino_t second = inode();
        manager->setProtocolConfiguration(sampleProtocol("other.example.test"));
        QVERIFY(!savePreferences().error);
        QVERIFY(inode() != second);
        QVERIFY(fileBytes().contains("other.example.test"));
    }

    void saveTakesTheConfigurationAtTheTimeOfTheCall()
    {
        NEVPNManager *manager = NEVPNManager::sharedManager();
        manager->setProtocolConfiguration(sampleProtocol("at-call.example.test"));
        manager->setEnabled(true);
        auto promise = std::make_shared<std::promise<void>>();
        // Calls the manager directly, because the helpers block until completion and would leave
        // no moment to change the configuration while the save is pending.
        manager->saveToPreferencesWithCompletionHandler([promise](const auto &) { promise->set_value(); });
        // Changed right after the call, while the save may still be pending; the file must hold
        // the earlier value.
        manager->setProtocolConfiguration(sampleProtocol("later.example.test"));
        QVERIFY(promise->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        QVERIFY(fileBytes().contains("at-call.example.test"));
    }

    void unusableFileIsSetAsideAndTheLoadStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A well-formed protocol object without its closing brace, so rows can swap one value or
        // append a field and then close both objects with }}.
        const QByteArray protocol =
            R"("protocol": {"type": "ikev2", "serverAddress": "s", "remoteIdentifier": "s",
            "authenticationMethod": 0, "username": "u", "useExtendedAuthentication": true,
            "disconnectOnSleep": false)";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("{\"version\": 1, ");
        QTest::newRow("array") << QByteArray("[1, 2]");
        // The explicit length of 4 is needed because the literal starts with a zero byte, which
        // would otherwise end it.
        QTest::newRow("binary") << QByteArray("\x00\xFF\xFE{", 4);
        QTest::newRow("no version") << QByteArray(R"({"enabled": true, "protocol": null})");
        // Rejected even though the rest of the row matches the layout that version 1 files use.
        QTest::newRow("future version") << QByteArray(R"({"version": 2, "enabled": true, "protocol": null})");
        QTest::newRow("enabled as text")
            << QByteArray(R"({"version": 1, "enabled": "yes", "protocol": null})");
        QTest::newRow("protocol as text")
            << QByteArray(R"({"version": 1, "enabled": true, "protocol": "x"})");
        // A protocol with a type and none of its other fields is unusable.
        QTest::newRow("server missing")
            << QByteArray(R"({"version": 1, "enabled": true, "protocol": {"type": "ikev2"}})");
        QTest::newRow("unknown method") << QByteArray(
            R"({"version": 1, "enabled": true, )" +
            QByteArray(protocol).replace("\"authenticationMethod\": 0", "\"authenticationMethod\": 9") +
            "}}");
        // 0.5 is rejected and not rounded to method 0.
        QTest::newRow("fractional method") << QByteArray(
            R"({"version": 1, "enabled": true, )" +
            QByteArray(protocol).replace("\"authenticationMethod\": 0", "\"authenticationMethod\": 0.5") +
            "}}");
        QTest::newRow("reference not base64") << QByteArray(R"({"version": 1, "enabled": true, )" + protocol +
                                                            R"(, "passwordReference": "%%%"}})");
        QTest::newRow("reference as number")
            << QByteArray(R"({"version": 1, "enabled": true, )" + protocol + R"(, "passwordReference": 5}})");
        QTest::newRow("other protocol") << QByteArray(R"({"version": 1, "enabled": true, )" +
                                                      QByteArray(protocol).replace("ikev2", "l2tp") + "}}");
        // 200 * 1024 bytes of padding inside a JSON string make the file large; what this row
        // tests is the rejection for size.
        QTest::newRow("too large") << QByteArray(
                                          R"({"version": 1, "enabled": true, "protocol": null, "pad": ")") +
                                          QByteArray(200 * 1024, 'x') + "\"}";
    }
    void unusableFileIsSetAsideAndTheLoadStartsEmpty()
    {
        QFETCH(QByteArray, bytes);
        writeFile(bytes);
        // A configuration in memory that the failed load must clear.
        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol("in-memory.example.test"));
        NEVPNManager::sharedManager()->setEnabled(true);

        // Captures standard error only around the load, so the printed text is the load's message
        // alone.
        CaptureFd standardError(STDERR_FILENO);
        Completion done = loadPreferences();
        const QString printed = QString::fromStdString(standardError.text());
        QVERIFY(!done.error);
        QVERIFY(!NEVPNManager::sharedManager()->protocolConfiguration());
        QVERIFY(!NEVPNManager::sharedManager()->isEnabled());

        // Kept, whole, under a name that says what it is and when it was set aside.
        QVERIFY(!QFileInfo::exists(path));
        // init empties the directory, so exactly one set-aside copy must be found.
        const QFileInfoList setAside =
            QFileInfo(path).dir().entryInfoList({"vpn-configuration.json.damaged-*"}, QDir::Files);
        QCOMPARE(setAside.size(), 1);
        // Anchored at both ends, so nothing such as a counter may follow the timestamp.
        QVERIFY2(QRegularExpression("^vpn-configuration\\.json\\.damaged-\\d{8}T\\d{6}$")
                     .match(setAside[0].fileName())
                     .hasMatch(),
                 qPrintable(setAside[0].fileName()));
        QFile kept(setAside[0].filePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy must equal the written bytes exactly, including the empty and binary rows.
        QCOMPARE(kept.readAll(), bytes);
        // Only the start and the end of the message are checked; the reason between the
        // parentheses may vary.
        QVERIFY2(printed.startsWith("Brightfern: " + path + " is damaged (") &&
                     printed.endsWith("; set aside as " + setAside[0].filePath() + ", starting empty\n"),
                 qPrintable(printed));

        // The next save writes a fresh file beside it.
        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol());
        QVERIFY(!savePreferences().error);
        // The load after the save must find the new file and not treat it as damaged.
        QVERIFY(!loadPreferences().error);
        QCOMPARE(*NEVPNManager::sharedManager()->protocolConfiguration(), *sampleProtocol());
    }

    void validFileWithoutReferenceLoads()
    {
        writeFile(R"({"version": 1, "enabled": false, "protocol": {"type": "ikev2", "serverAddress": "s",
            "remoteIdentifier": "r", "authenticationMethod": 2, "username": "u",
            "useExtendedAuthentication": false, "disconnectOnSleep": true}})");
        QVERIFY(!loadPreferences().error);
        auto protocol = NEVPNManager::sharedManager()->protocolConfiguration();
        QVERIFY(protocol);
        QCOMPARE(protocol->remoteIdentifier, std::string("r"));
        QCOMPARE(protocol->authenticationMethod, NEVPNIKEAuthenticationMethodSharedSecret);
        QVERIFY(!protocol->passwordReference);
        QVERIFY(protocol->disconnectOnSleep);
        QVERIFY(!NEVPNManager::sharedManager()->isEnabled());
    }

    void folderInPlaceOfTheFile()
    {
        // Cannot be read, even by root: an error, named on standard error, and left in place.
        QVERIFY(QDir().mkpath(path));
        CaptureFd standardError(STDERR_FILENO);
        Completion done = loadPreferences();
        const QString printed = QString::fromStdString(standardError.text());
        QVERIFY(done.error);
        QVERIFY(
            done.error->localizedDescription().starts_with("The saved VPN configuration could not be read"));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(printed, "Brightfern: " + path + " cannot be read: it is not a file\n");
        // Nothing is set aside: the directory holds only the folder itself.
        QCOMPARE(QFileInfo(path).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"vpn-configuration.json"});

        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol());
        // A save also fails while the folder sits where the file belongs.
        Completion saved = savePreferences();
        QVERIFY(saved.error);
        QVERIFY(
            saved.error->localizedDescription().starts_with("The VPN configuration could not be saved: "));
    }

    void saveWithoutProtocolFails()
    {
        // Enabled but with no protocol configuration; the save must be refused with a
        // configuration error and write nothing.
        NEVPNManager::sharedManager()->setEnabled(true);
        Completion done = savePreferences();
        QVERIFY(done.error);
        QCOMPARE(done.error->code(), NEVPNErrorConfigurationInvalid);
        QVERIFY(!QFile::exists(path));
    }

    void injectedFailures()
    {
        NEVPNManager *manager = NEVPNManager::sharedManager();
        manager->setProtocolConfiguration(sampleProtocol("kept.example.test"));
        manager->setEnabled(true);
        QVERIFY(!savePreferences().error);
        const QByteArray before = fileBytes();

        // The injected error makes the save fail without touching the file written above.
        NEVPNTesting::setSaveError("Saving is not allowed here.");
        manager->setProtocolConfiguration(sampleProtocol("lost.example.test"));
        Completion saved = savePreferences();
        QVERIFY(saved.error);
        QCOMPARE(saved.error->localizedDescription(), std::string("Saving is not allowed here."));
        QCOMPARE(fileBytes(), before);

        NEVPNTesting::setLoadError("Loading is not allowed here.");
        Completion loaded = loadPreferences();
        QVERIFY(loaded.error);
        QCOMPARE(loaded.error->localizedDescription(), std::string("Loading is not allowed here."));
        // The failed load leaves memory as it was, including the server from the failed save,
        // which never reached the file.
        QCOMPARE(manager->protocolConfiguration()->serverAddress, std::string("lost.example.test"));
    }

    void completionsRunOnAWorkerThread()
    {
        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol());
        // The thread recorded by the completion handler must differ from the test thread that
        // waits for it.
        QVERIFY(loadPreferences().thread != std::this_thread::get_id());
        // Set again because a load with nothing saved leaves no protocol, and a save without one
        // fails.
        NEVPNManager::sharedManager()->setProtocolConfiguration(sampleProtocol());
        QVERIFY(savePreferences().thread != std::this_thread::get_id());
    }
};

QTEST_GUILESS_MAIN(TestVpnPreferences)
#include "tst_vpn_preferences.moc"
