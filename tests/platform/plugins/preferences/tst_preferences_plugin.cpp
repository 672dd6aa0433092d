// The preferences store end to end: the application half asks, the host half
// answers from a real file in a private configuration folder and from the
// Secret Service.

#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "async_testing/capture_fd.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "preferences/preferences_plugin.h"
#include "preferences/shared_preferences.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Drives the preferences plugin through its application-side API against a fresh temporary
// configuration folder for each test. It checks round trips across restarts, per-key replacement,
// write ordering, file privacy, that secrets stay out of files, recovery from damaged or
// unreadable files and the refusal of bad calls. Each test builds a Store, which points
// XDG_CONFIG_HOME at the folder and registers the plugin on a new engine, then blocks on every
// call with awaitTask. Failures are compared as short codes through errorCode, and files on disk
// are inspected with readAll and filesUnder. The metatype declaration lets EncodableValue serve as
// a QTest data column.
Q_DECLARE_METATYPE(EncodableValue)

namespace {

// A private configuration folder and an engine with the plugin registered on it.
class Store {
public:
    // The variable is set before the engine exists so the plugin registered on it sees configHome;
    // it stays set in the process after the Store is gone.
    explicit Store(const QString &configHome)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        engine = std::make_unique<FlutterEngine>();
        PreferencesPlugin::registerWithRegistrar(engine->registrarForPlugin("PreferencesPlugin"));
    }

    // Blocks until getInstance finishes and hands back its result.
    SharedPreferences preferences() const { return awaitTask(SharedPreferences::getInstance()); }

    // Owning the engine ties the registered plugin's life to the Store, so leaving a Store's scope
    // acts as an application restart.
    std::unique_ptr<FlutterEngine> engine;
};

// Gives an empty array when the file cannot be opened, so a missing file and an empty one read the
// same.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates missing parent folders first and truncates, so the file holds exactly these bytes; a
// failed open or short write fails the running test.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every file under the folder, with its bytes.
QList<QPair<QString, QByteArray>> filesUnder(const QString &folder)
{
    QList<QPair<QString, QByteArray>> files;
    // Hidden files are included so a dot-named temporary or set-aside file is still counted; the
    // order is the iterator's, not sorted by name.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.append({path, readAll(path)});
    }
    return files;
}

// Turns the outcome into one string: the PlatformException code, "missing" when no handler
// answered, or "none" when the call returned; any other exception passes through.
std::string errorCode(const std::function<void()> &call)
{
    try {
        call();
    } catch (const PlatformException &e) {
        return e.code();
    } catch (const MissingPluginException &) {
        return "missing";
    }
    return "none";
}

}  // namespace

class TestPreferencesPlugin : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    // The path the plugin is expected to use under the per-test folder; tests compare against it
    // and plant damaged content there.
    QString filePath() const { return home->path() + "/brightfern/preferences.json"; }

private slots:
    void init()
    {
        // A new temporary folder per test, removed with its content in cleanup, so no test sees
        // another's file.
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
    }
    void cleanup() { home.reset(); }

    void theFileLivesInTheConfigurationFolder()
    {
        Store store(home->path());
        // A Store must exist first, since it is what sets the configuration folder the path is
        // derived from.
        QCOMPARE(PreferencesPlugin::defaultFilePath(), filePath());
    }

    void aFirstRunReadsNothing()
    {
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        // Each getter gives an empty optional for an absent key rather than an error or a default.
        QCOMPARE(awaitTask(preferences.getString("username")), std::optional<QString>());
        QCOMPARE(awaitTask(preferences.getBool("rememberMe")), std::optional<bool>());
        QCOMPARE(awaitTask(preferences.getSecret("password")), std::optional<QString>());
        QVERIFY(!QFile::exists(filePath()));  // reads create nothing
    }

    void valuesOutliveTheStore_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "demo";
        // The empty row checks that a stored empty string comes back as a present value, not as
        // the empty optional of an absent key.
        QTest::newRow("empty") << "";
        QTest::newRow("blanks and case") << "  De1.VPN ";
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("Zürich 🚀 \"quoted\"\n");
    }
    void valuesOutliveTheStore()
    {
        QFETCH(QString, text);
        {
            // This Store ends with its scope, so the reads below go through a new engine and find
            // only what was persisted.
            Store store(home->path());
            const SharedPreferences preferences = store.preferences();
            QVERIFY(awaitTask(preferences.setString("username", text)));
            QVERIFY(awaitTask(preferences.setBool("rememberMe", true)));
            QVERIFY(awaitTask(preferences.setSecret("password", text)));
        }
        Store restarted(home->path());
        const SharedPreferences preferences = restarted.preferences();
        QCOMPARE(awaitTask(preferences.getString("username")), std::optional<QString>(text));
        QCOMPARE(awaitTask(preferences.getBool("rememberMe")), std::optional<bool>(true));
        QCOMPARE(awaitTask(preferences.getSecret("password")), std::optional<QString>(text));
    }

    void aWriteReplacesOnlyItsKey()
    {
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        QVERIFY(awaitTask(preferences.setString("a", "1")));
        QVERIFY(awaitTask(preferences.setString("b", "2")));
        // Rewriting a and flipping flag from true to false check that the later write wins while b
        // keeps its value.
        QVERIFY(awaitTask(preferences.setString("a", "3")));
        QVERIFY(awaitTask(preferences.setBool("flag", true)));
        QVERIFY(awaitTask(preferences.setBool("flag", false)));
        QCOMPARE(awaitTask(preferences.getString("a")), std::optional<QString>("3"));
        QCOMPARE(awaitTask(preferences.getString("b")), std::optional<QString>("2"));
        QCOMPARE(awaitTask(preferences.getBool("flag")), std::optional<bool>(false));
    }

    void writesNotWaitedForLandInTheOrderTheyWereMade()
    {
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        // Twenty writes are started without being awaited; the awaited read must then give 19, so
        // writes land in call order and the read does not overtake them.
        for (int i = 0; i < 20; ++i)
            startWithoutWaiting(preferences.setString("last", QString::number(i)));
        QCOMPARE(awaitTask(preferences.getString("last")), std::optional<QString>("19"));
    }

    void theFileIsPrivateAndNoTemporaryFileStays()
    {
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        QVERIFY(awaitTask(preferences.setString("username", "demo")));
        // The second write replaces an existing file, the case where a leftover temporary file
        // could appear.
        QVERIFY(awaitTask(preferences.setString("username", "other")));
        // The mask covers Qt's group and other permission bits; none of them may be set.
        QCOMPARE(QFile::permissions(filePath()) & 0x0077, QFileDevice::Permissions());
        const auto files = filesUnder(home->path());
        // Exactly one file under the whole folder means no temporary or backup copy remains.
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].first, filePath());
        QVERIFY(files[0].second.contains("\"other\""));
    }

    void secretsNeverReachAFile()
    {
        // A random UUID makes the secret unique, so finding it in a file cannot be a coincidence.
        const QByteArray secret = "s3cret-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        QVERIFY(awaitTask(preferences.setString("username", "demo")));
        QVERIFY(awaitTask(preferences.setSecret("password", QString::fromLatin1(secret))));
        QCOMPARE(awaitTask(preferences.getSecret("password")),
                 std::optional<QString>(QString::fromLatin1(secret)));
        // Every file under the folder is searched, both for the raw secret and for its Base64
        // form.
        for (const auto &[path, bytes] : filesUnder(home->path())) {
            QVERIFY2(!bytes.contains(secret), qPrintable(path));
            QVERIFY2(!bytes.contains(secret.toBase64()), qPrintable(path));
        }
        // A plain read of the same key does not find the secret.
        QCOMPARE(awaitTask(preferences.getString("password")), std::optional<QString>());
    }

    void twoStoresKeepTheirSecretsApart()
    {
        // A second folder stands for a second installation: it must not see the secret stored
        // under home, and its own write must not overwrite it.
        QTemporaryDir otherHome;
        {
            Store store(home->path());
            QVERIFY(awaitTask(store.preferences().setSecret("password", "first")));
        }
        {
            Store other(otherHome.path());
            QCOMPARE(awaitTask(other.preferences().getSecret("password")), std::optional<QString>());
            QVERIFY(awaitTask(other.preferences().setSecret("password", "second")));
        }
        Store store(home->path());
        // Reopening the first folder still gives "first", so the write under the other folder went
        // elsewhere.
        QCOMPARE(awaitTask(store.preferences().getSecret("password")), std::optional<QString>("first"));
    }

    void aDamagedFileIsSetAsideAndTheStoreStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // Each row gives the file content and the reason text the printed message must contain; an
        // empty file counts as not JSON.
        QTest::newRow("empty") << QByteArray() << "not JSON";
        QTest::newRow("not JSON") << QByteArray("username=demo\n") << "not JSON";
        QTest::newRow("cut short") << QByteArray("{\"username\": \"de") << "not JSON";
        QTest::newRow("a list") << QByteArray("[\"username\", \"demo\"]") << "not a JSON object";
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4) << "not JSON";
        // One mebibyte of x plus the JSON wrapper puts the file just over the 1048576-byte limit
        // the message names.
        QTest::newRow("too large") << QByteArray("{\"a\": \"" + QByteArray(1024 * 1024, 'x') + "\"}")
                                   << "larger than 1048576 bytes";
    }
    void aDamagedFileIsSetAsideAndTheStoreStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        writeAll(filePath(), content);
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        // Capture starts after getInstance and before the first read, so the one line checked
        // below must come from that read.
        CaptureFd standardError(STDERR_FILENO);
        QCOMPARE(awaitTask(preferences.getString("username")), std::optional<QString>());
        const QString printed = QString::fromStdString(standardError.text());

        // Kept, whole, under a name that says what it is and when it was set aside.
        const auto files = filesUnder(home->path());
        QCOMPARE(files.size(), 1);
        // The set-aside name is the original name followed by .damaged- and a stamp of eight
        // digits, a T and six digits, at the very end of the path.
        QVERIFY2(QRegularExpression("/preferences\\.json\\.damaged-\\d{8}T\\d{6}$")
                     .match(files[0].first)
                     .hasMatch(),
                 qPrintable(files[0].first));
        // The content is kept byte for byte, and with only one file present the damaged file was
        // moved rather than copied.
        QCOMPARE(files[0].second, content);
        // Exactly one line is printed for the whole recovery.
        QCOMPARE(printed.count('\n'), 1);
        QVERIFY2(printed.startsWith("Brightfern: " + filePath() + " is damaged (" + why) &&
                     printed.contains("; set aside as " + files[0].first + ", starting empty\n"),
                 qPrintable(printed));

        // The store works again, from empty.
        QCOMPARE(awaitTask(preferences.getBool("rememberMe")), std::optional<bool>());
        QVERIFY(awaitTask(preferences.setBool("rememberMe", true)));
        QCOMPARE(awaitTask(preferences.getBool("rememberMe")), std::optional<bool>(true));
        // The new file holds only the new key; nothing of the damaged content is carried over.
        QCOMPARE(QJsonDocument::fromJson(readAll(filePath())).object(), QJsonObject({{"rememberMe", true}}));
        // Two files now: the fresh preferences file and the kept damaged one.
        QCOMPARE(filesUnder(home->path()).size(), 2);
    }

    void anEarlierSetAsideFileIsNeverReplaced()
    {
        // Within one second both get the same time in their names.
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        // Each pass plants damage over the live file, and the set call reads it, sets it aside and
        // writes a new file; the three copies may share a stamp, so none may replace another.
        for (const QByteArray &damaged : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
            writeAll(filePath(), damaged);
            QVERIFY(awaitTask(preferences.setString("username", "x")));
        }
        QStringList kept;
        for (const auto &[path, bytes] : filesUnder(home->path())) {
            if (path != filePath())
                kept << QString::fromLatin1(bytes);
        }
        // Sorted because the order from filesUnder does not follow the names.
        kept.sort();
        QCOMPARE(kept, (QStringList{"first", "second", "third"}));
    }

    void aFileThatCannotBeReadIsAnErrorAndStays_data()
    {
        QTest::addColumn<bool>("folder");  // else a file without read permission
        QTest::newRow("a folder in place of the file") << true;
        QTest::newRow("no read permission") << false;
    }
    void aFileThatCannotBeReadIsAnErrorAndStays()
    {
        QFETCH(bool, folder);
        if (folder) {
            // A folder at the file's path cannot be opened as a file.
            QVERIFY(QDir().mkpath(filePath()));
        } else {
            if (::geteuid() == 0)
                QSKIP("root reads a file whatever its permissions");
            writeAll(filePath(), "{}");
            // Leaves the owner only write permission, so opening for reading fails.
            QVERIFY(QFile::setPermissions(filePath(), QFileDevice::WriteOwner));
        }
        Store store(home->path());
        CaptureFd standardError(STDERR_FILENO);
        // The read must throw; its details must start with the file path, a colon and a space.
        try {
            awaitTask(store.preferences().getString("username"));
            QFAIL("the read succeeded");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), std::string("PREFERENCES_UNREADABLE"));
            QCOMPARE(e.message(), std::optional<std::string>("The preferences file cannot be read"));
            QVERIFY2(e.details().toString().starts_with(filePath().toStdString() + ": "),
                     e.details().toString().c_str());
        }
        // Writing fails with the same code, so the store never replaces a file it could not read.
        QCOMPARE(errorCode([&] { awaitTask(store.preferences().setString("username", "x")); }),
                 "PREFERENCES_UNREADABLE");
        const QString printed = QString::fromStdString(standardError.text());
        QVERIFY2(printed.startsWith("Brightfern: " + filePath() + " cannot be read: "), qPrintable(printed));
        // The unreadable entry stays as it was, with no damaged copy beside it.
        QCOMPARE(QFileInfo(filePath()).isDir(), folder);
        QCOMPARE(
            QDir(QFileInfo(filePath()).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"preferences.json"});
    }

    void anUnwritableFolderFailsTheWrite()
    {
        // A file where the folder should be: nothing can be created under it.
        writeAll(home->path() + "/brightfern", "not a folder");
        Store store(home->path());
        // The write fails with PREFERENCES_UNWRITABLE, and the blocking file keeps its bytes.
        QCOMPARE(errorCode([&] { awaitTask(store.preferences().setString("username", "x")); }),
                 "PREFERENCES_UNWRITABLE");
        QCOMPARE(readAll(home->path() + "/brightfern"), QByteArray("not a folder"));
    }

    void aValueOfTheOtherKindIsAnError()
    {
        // One value of the wrong kind for each getter, one of an unrelated kind, and a null.
        writeAll(filePath(), R"({"rememberMe": "yes", "username": true, "other": 5, "gone": null})");
        Store store(home->path());
        const SharedPreferences preferences = store.preferences();
        QCOMPARE(errorCode([&] { awaitTask(preferences.getBool("rememberMe")); }), "WRONG_TYPE");
        QCOMPARE(errorCode([&] { awaitTask(preferences.getString("username")); }), "WRONG_TYPE");
        // A null value reads as an absent key, not as a wrong type.
        QCOMPARE(awaitTask(preferences.getString("gone")), std::optional<QString>());
        // The other keys survive a write.
        QVERIFY(awaitTask(preferences.setBool("rememberMe", true)));
        // The check depends on the written text having one space after the colon.
        QVERIFY(readAll(filePath()).contains("\"other\": 5"));
        QCOMPARE(awaitTask(preferences.getBool("rememberMe")), std::optional<bool>(true));
    }

    void badCallsAreRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QString>("code");
        // A null argument, a key that is not text or is empty, and a missing or mistyped value are
        // refused by the plugin; unknown names, matched with case, find no handler.
        QTest::newRow("no arguments") << "getString" << EncodableValue() << "INVALID_ARGUMENTS";
        QTest::newRow("key not text")
            << "getBool" << EncodableValue(EncodableMap{{"key", 1}}) << "INVALID_ARGUMENTS";
        QTest::newRow("empty key") << "getSecret" << EncodableValue(EncodableMap{{"key", ""}})
                                   << "INVALID_ARGUMENTS";
        QTest::newRow("no value") << "setString" << EncodableValue(EncodableMap{{"key", "k"}})
                                  << "INVALID_ARGUMENTS";
        QTest::newRow("flag for text")
            << "setString" << EncodableValue(EncodableMap{{"key", "k"}, {"value", true}})
            << "INVALID_ARGUMENTS";
        QTest::newRow("text for flag")
            << "setBool" << EncodableValue(EncodableMap{{"key", "k"}, {"value", "true"}})
            << "INVALID_ARGUMENTS";
        QTest::newRow("unknown method")
            << "remove" << EncodableValue(EncodableMap{{"key", "k"}}) << "missing";
        QTest::newRow("other case") << "GetString" << EncodableValue(EncodableMap{{"key", "k"}}) << "missing";
    }
    void badCallsAreRefused()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QString, code);
        Store store(home->path());
        // The raw channel bypasses SharedPreferences so that arguments its API would never send
        // reach the plugin.
        const MethodChannel channel(PreferencesPlugin::kChannelName);
        QCOMPARE(QString::fromStdString(
                     errorCode([&] { awaitTask(channel.invokeMethod(method.toStdString(), arguments)); })),
                 code);
        // A refused call must not create the file.
        QVERIFY(!QFile::exists(filePath()));
    }

    void withoutTheHostHalfTheCallsFail()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
        // With no plugin on this engine, calls fail as a missing plugin rather than as a platform
        // error.
        FlutterEngine engine;  // nothing registered
        const SharedPreferences preferences = awaitTask(SharedPreferences::getInstance());
        QCOMPARE(errorCode([&] { awaitTask(preferences.getString("username")); }), "missing");
    }
};

QTEST_MAIN(TestPreferencesPlugin)
#include "tst_preferences_plugin.moc"
