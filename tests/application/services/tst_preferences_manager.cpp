// The saved preferences through the real store: defaults on a first run,
// values after a restart (a new store, and a new process), empty texts as
// values, the password only in the secret store, and a damaged file.

#include "app_testing/test_preferences.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "engine/host_channels.h"
#include "preferences/preferences_plugin.h"
#include "services/preferences_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// With exactly this one argument, main runs the child reader instead of the tests.
constexpr const char *kReadInChild = "--print-saved-preferences";

// Another run of the program: reads everything through its own engine and
// store, and prints it.
int printSavedPreferences()
{
    // The child has its own engine with the plugin registered, so whatever it prints can only have
    // come from the store the parent wrote.
    FlutterEngine engine(QStringLiteral("/nonexistent"));
    PreferencesPlugin::registerWithRegistrar(engine.registrarForPlugin("PreferencesPlugin"));
    PreferencesManager preferences;
    try {
        // The values are read one after another and printed one per line, with <absent> for an
        // empty optional. Any exception prints "failed:" and returns 1, which the parent's
        // exit-code check catches.
        const SavedCredentials credentials = awaitTask(preferences.getCredentials());
        const bool rememberMe = awaitTask(preferences.getRememberMe());
        const std::optional<QString> server = awaitTask(preferences.loadLastSelectedServer());
        std::printf("username=%s\npassword=%s\nrememberMe=%d\nserver=%s\n",
                    qPrintable(credentials.username.value_or("<absent>")),
                    qPrintable(credentials.password.value_or("<absent>")), int(rememberMe),
                    qPrintable(server.value_or("<absent>")));
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

// init gives each test a fresh TestPreferences and an engine registered on it. cleanup destroys
// the engine before the store, the reverse of their creation.
class TestPreferencesManager : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPreferences> prefs;
    std::unique_ptr<FlutterEngine> engine;

    // A restart of the program within the process: a new engine and store on the same file.
    void restart()
    {
        // The new engine is built before the assignment destroys the old one, and the store
        // registers on the new engine over the same file.
        engine = std::make_unique<FlutterEngine>(QStringLiteral("/nonexistent"));
        prefs->registerOn(*engine);
    }

private slots:
    void init()
    {
        prefs = std::make_unique<TestPreferences>();
        restart();
    }
    void cleanup()
    {
        engine.reset();
        prefs.reset();
    }

    // Defaults are false for the flag and absent (nullopt) for every text, which is distinct from
    // an empty text.
    void aFirstRunHasTheDefaults()
    {
        PreferencesManager preferences;
        QCOMPARE(awaitTask(preferences.getRememberMe()), false);
        const SavedCredentials credentials = awaitTask(preferences.getCredentials());
        QCOMPARE(credentials.username, std::optional<QString>());
        QCOMPARE(credentials.password, std::optional<QString>());
        QCOMPARE(awaitTask(preferences.loadLastSelectedServer()), std::optional<QString>());
    }

    void everyValueOutlivesARestart()
    {
        {
            PreferencesManager preferences;
            awaitTask(preferences.saveCredentials("demo", "brightfern-demo"));
            awaitTask(preferences.setRememberMe(true));
            awaitTask(preferences.saveLastSelectedServer("de2.vpn.brightfern.test"));
        }
        restart();
        PreferencesManager preferences;  // another instance sees the same values
        const SavedCredentials credentials = awaitTask(preferences.getCredentials());
        QCOMPARE(credentials.username, std::optional<QString>("demo"));
        QCOMPARE(credentials.password, std::optional<QString>("brightfern-demo"));
        QCOMPARE(awaitTask(preferences.getRememberMe()), true);
        QCOMPARE(awaitTask(preferences.loadLastSelectedServer()),
                 std::optional<QString>("de2.vpn.brightfern.test"));
    }

    void anotherProcessReadsTheSavedValues()
    {
        PreferencesManager preferences;
        awaitTask(preferences.saveCredentials("demo", "p4ss word"));
        awaitTask(preferences.setRememberMe(true));
        // The server name keeps its surrounding spaces and its mixed case, so the child's output
        // shows the stored text was neither trimmed nor lower-cased.
        awaitTask(preferences.saveLastSelectedServer("  Nl1.VPN "));

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {kReadInChild});  // the environment is inherited
        // The child gets 30000 ms to finish.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
                 QString("username=demo\npassword=p4ss word\nrememberMe=1\nserver=  Nl1.VPN \n"));
    }

    void savingAgainReplacesBothTexts()
    {
        PreferencesManager preferences;
        awaitTask(preferences.saveCredentials("first", "one"));
        awaitTask(preferences.saveCredentials("second", "two"));
        const SavedCredentials credentials = awaitTask(preferences.getCredentials());
        QCOMPARE(credentials.username, std::optional<QString>("second"));
        QCOMPARE(credentials.password, std::optional<QString>("two"));
        // Every store file must have lost the first user name, so a save replaces the old value
        // rather than keeping it alongside.
        QVERIFY(!prefs->everyFile().contains("first"));
    }

    // Empty strings come back as present-but-empty after a restart, unlike the absent values of a
    // first run.
    void emptyTextsAreValues()
    {
        PreferencesManager preferences;
        awaitTask(preferences.saveCredentials("", ""));
        awaitTask(preferences.saveLastSelectedServer(""));
        restart();
        const SavedCredentials credentials = awaitTask(preferences.getCredentials());
        QCOMPARE(credentials.username, std::optional<QString>(""));
        QCOMPARE(credentials.password, std::optional<QString>(""));
        QCOMPARE(awaitTask(preferences.loadLastSelectedServer()), std::optional<QString>(""));
    }

    void theFlagFollowsTheLastWrite()
    {
        PreferencesManager preferences;
        awaitTask(preferences.setRememberMe(true));
        awaitTask(preferences.setRememberMe(false));
        restart();
        QCOMPARE(awaitTask(preferences.getRememberMe()), false);
    }

    void thePasswordIsInNoPlainFile()
    {
        // A random password cannot appear in the files by chance. It is checked raw, as Base64 and
        // as hex.
        const QString password = "pw-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        PreferencesManager preferences;
        awaitTask(preferences.saveCredentials("demo", password));
        awaitTask(preferences.setRememberMe(true));
        const QByteArray files = prefs->everyFile();
        QVERIFY(files.contains("\"demo\""));  // the file is there, with the user name
        QVERIFY(!files.contains(password.toUtf8()));
        QVERIFY(!files.contains(password.toUtf8().toBase64()));
        QVERIFY(!files.contains(password.toUtf8().toHex()));
        QCOMPARE(awaitTask(preferences.getCredentials()).password, std::optional<QString>(password));
    }

    // A truncated JSON file makes reads return the defaults, and a later save works. The damaged
    // bytes are moved unchanged to exactly one file whose name starts with
    // preferences.json.damaged-.
    void aDamagedFileIsSetAsideAndTheStoreStartsEmpty()
    {
        const QByteArray damaged = "{\"username\": \"demo\", \"rememberMe\": tru";
        prefs->writeFile(damaged);
        PreferencesManager preferences;
        QCOMPARE(awaitTask(preferences.getRememberMe()), false);
        QCOMPARE(awaitTask(preferences.getCredentials()).username, std::optional<QString>());
        awaitTask(preferences.saveCredentials("new", "secret"));
        QCOMPARE(awaitTask(preferences.getCredentials()).username, std::optional<QString>("new"));

        const QDir folder = QFileInfo(prefs->filePath()).dir();
        const QStringList setAside = folder.entryList({"preferences.json.damaged-*"}, QDir::Files);
        QCOMPARE(setAside.size(), 1);
        QFile kept(folder.filePath(setAside[0]));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
    }

    // Every read and write must throw PlatformException, and the folder must be left where it was.
    // Once it is removed, reads succeed and the password is absent, because saveCredentials never
    // wrote it.
    void aFileThatCannotBeReadIsAnErrorAndStays()
    {
        // A folder in place of the file: no read succeeds, not even root's.
        QVERIFY(QDir().mkpath(prefs->filePath()));
        PreferencesManager preferences;
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.getRememberMe()));
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.getCredentials()));
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.loadLastSelectedServer()));
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.setRememberMe(true)));
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.saveLastSelectedServer("x")));
        // The user name's write fails, so the password is not written either.
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(preferences.saveCredentials("new", "secret")));
        QVERIFY(QFileInfo(prefs->filePath()).isDir());

        QVERIFY(QDir().rmdir(prefs->filePath()));
        QCOMPARE(awaitTask(preferences.getCredentials()).password, std::optional<QString>());
    }

    void aWriteTheStoreDidNotSaveIsAFailure()
    {
        // A store that answers every write with false.
        std::vector<std::string> writes;
        // This handler answers every call on the plugin's channel, records each method name, and
        // returns false as the store's answer.
        FlutterMethodChannel::methodChannelWithName(PreferencesPlugin::kChannelName,
                                                    engine->binaryMessenger())
            ->setMethodCallHandler([&writes](const FlutterMethodCall &call, FlutterResult result) {
                writes.push_back(call.method);
                result(EncodableValue(false));
            });
        PreferencesManager preferences;
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(preferences.saveCredentials("demo", "pw")));
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(preferences.setRememberMe(true)));
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(preferences.saveLastSelectedServer("x")));
        // The password is not written after the user name failed.
        QCOMPARE(writes, (std::vector<std::string>{"setString", "setBool", "setString"}));
    }
};

int main(int argc, char *argv[])
{
    // The same binary is the child that anotherProcessReadsTheSavedValues starts. In that mode it
    // prints the saved values and exits without running any tests.
    if (argc == 2 && qstrcmp(argv[1], kReadInChild) == 0) {
        QApplication app(argc, argv);
        return printSavedPreferences();
    }
    QApplication app(argc, argv);
    TestPreferencesManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferences_manager.moc"
