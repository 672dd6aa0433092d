// The sign-in state against the substitute account service and real
// preferences, inside a real app (message bars, navigator) on the offscreen
// platform: pre-filling at start, the order of a successful sign-in's side
// effects, and every failure's message bar.

#include "account_service_fixture.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "async_testing/capture_fd.h"
#include "engine/host_channels.h"
#include "preferences/preferences_plugin.h"
#include "providers/login_provider.h"
#include "services/http_client.h"
#include "toolkit/material_app.h"
#include "toolkit/provider.h"
#include "toolkit_testing/widget_tester.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// The message bar text shown when either field is empty. It is compared exactly against
// currentSnackBarText.
const QString emptyFields = "Please enter your username and password.";
// The generic message for failures that are not an HTTP status answer: no network, an oversized
// body, an untrusted certificate, or a failed save.
const QString unexpected = "An unexpected error occurred.";

// What the home page saw when it was built: the route change's moment.
struct HomeBuilt {
    // Set only by the "/home" route builder that init installs; it stays false if the route never
    // changed.
    bool built = false;
    // The preferences file as it stood when the home page was built, so a test can check what had
    // been saved before the navigation.
    QByteArray preferencesFile;
    // Whether the notifier was still loading at the moment the route changed; false when no
    // notifier exists yet.
    bool isLoading = false;
};

}  // namespace

// The account service is started once for the whole case and reset before each test. init gives
// every test a fresh engine, preferences, error and output recorders, and a new app with "/login"
// and "/home" routes.
class TestLoginProvider : public QObject {
    Q_OBJECT

    AccountServiceFixture service;
    // Created in init before prefs, because prefs registers on it; cleanup resets prefs first and
    // the engine last.
    std::unique_ptr<TestEngine> engine;
    std::unique_ptr<TestPreferences> prefs;
    std::unique_ptr<UnhandledErrors> unhandled;
    std::unique_ptr<PrintedLines> printed;
    // Not owned here: runApp hands it to the view, so cleanup only clears the pointer.
    MaterialApp *app = nullptr;
    // Reset first in cleanup, so its controllers go before the recorders and the engine.
    std::shared_ptr<LoginNotifier> notifier;
    HomeBuilt home;

    // The service's host and port plus its CA file, so that the client accepts the fixture's
    // certificate. One test clears extraCaFile to get the untrusted case.
    AccountServiceSettings settings() const { return {service.host(), service.port(), service.caFile()}; }

    // A notifier whose stored flag has been read.
    std::shared_ptr<LoginNotifier> makeNotifier(AccountServiceSettings where)
    {
        // Constructing the notifier starts reading the stored remember-me flag, and that reading
        // replaces the state once. Waiting for that replacement keeps it out of any recorder a
        // test creates afterwards.
        auto made = std::make_shared<LoginNotifier>(AuthService(std::move(where)));
        StateRecorder recorder(*made);
        // If the wait times out, the notifier is still returned, and the test's own checks are
        // left to fail.
        if (!QTest::qWaitFor([&] { return !recorder.values.empty(); }))
            qWarning("The stored flag never arrived");
        return made;
    }

    // The navigator's current page, passed to signIn as the context it uses to show message bars
    // and to change routes.
    BuildContext loginPage() const { return app->navigator()->currentPage(); }
    ScaffoldMessenger &messenger() const { return *app->scaffoldMessenger(); }
    QStringList routes() const { return app->navigator()->routeNames(); }
    // Writes straight into the notifier's own controllers, as typing into the fields would.
    void setFields(const QString &username, const QString &password)
    {
        notifier->debugState().usernameController->setText(username);
        notifier->debugState().passwordController->setText(password);
    }

private slots:
    // A service that fails to start stops the whole case here, before any test runs.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.errorString())); }

    void init()
    {
        // Clears the answers and recorded requests left by the previous test, so
        // lastRequest("auth") sees only this test's requests.
        QVERIFY(service.reset());
        home = {};
        engine = std::make_unique<TestEngine>();
        prefs = std::make_unique<TestPreferences>();
        prefs->registerOn(engine->engine());
        unhandled = std::make_unique<UnhandledErrors>();
        printed = std::make_unique<PrintedLines>();
        app = new MaterialApp;
        app->setRoutes({
            {"/login", [](BuildContext c) { return new QLabel("login page", c.widget()); }},
            {"/home",
             [this](BuildContext c) {
                 // Captures the moment of navigation: the file contents at that time and whether
                 // loading was still on.
                 home = {true, prefs->fileContents(), notifier && notifier->debugState().isLoading};
                 return new QLabel("home page", c.widget());
             }},
        });
        app->setInitialRoute("/login");
        // runApp takes ownership of app. pumpFrames then builds the initial "/login" page before
        // any test reads the navigator.
        runApp(app);
        QVERIFY(pumpFrames());
    }
    void cleanup()
    {
        notifier.reset();
        printed.reset();
        unhandled.reset();
        app = nullptr;  // the view owns it
        prefs.reset();
        engine.reset();
    }

    // ---- start ----

    void aFirstStartReadsTheFlagAndLeavesTheFieldsEmpty()
    {
        notifier = std::make_shared<LoginNotifier>(AuthService(settings()));
        // Before the flag is read, the state says remember-me is true. A first start, with no
        // stored flag, turns it to false in exactly one state change and leaves both fields empty.
        QCOMPARE(notifier->debugState().rememberMe, true);  // until the flag arrives
        QCOMPARE(notifier->debugState().isLoading, false);
        StateRecorder recorder(*notifier);
        QTRY_COMPARE(recorder.values.size(), size_t(1));
        QCOMPARE(notifier->debugState().rememberMe, false);
        QCOMPARE(notifier->debugState().usernameController->text(), QString());
        QCOMPARE(notifier->debugState().passwordController->text(), QString());
    }

    void aSavedFlagFillsTheFieldsWithOneReplacement_data()
    {
        QTest::addColumn<bool>("credentialsSaved");
        QTest::newRow("credentials saved") << true;
        QTest::newRow("no credentials") << false;
    }
    void aSavedFlagFillsTheFieldsWithOneReplacement()
    {
        QFETCH(bool, credentialsSaved);
        // Seeds the stored flag, and optionally credentials, through the same preferences the
        // notifier reads.
        PreferencesManager preferences;
        awaitTask(preferences.setRememberMe(true));
        if (credentialsSaved)
            awaitTask(preferences.saveCredentials("demo", "brightfern-demo"));

        notifier = std::make_shared<LoginNotifier>(AuthService(settings()));
        const auto state = notifier->debugState();
        StateRecorder recorder(*notifier);
        setFields("typed meanwhile", "typed meanwhile");  // overwritten by the load
        // The load fills both fields, with empty strings when nothing was saved, in a single state
        // value. Text typed before the load finishes is lost.
        QTRY_COMPARE(state.passwordController->text(), QString(credentialsSaved ? "brightfern-demo" : ""));
        QCOMPARE(state.usernameController->text(), QString(credentialsSaved ? "demo" : ""));
        QCOMPARE(recorder.values.size(), size_t(1));
        QCOMPARE(notifier->debugState().rememberMe, true);
        // The same two controllers in every state value.
        QCOMPARE(notifier->debugState().usernameController, state.usernameController);
        QCOMPARE(notifier->debugState().passwordController, state.passwordController);
    }

    // ---- sign-in ----

    void emptyFieldsAreRefusedWithoutARequest_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("no user name") << ""
                                      << "brightfern-demo";
        QTest::newRow("no password") << "demo"
                                     << "";
        QTest::newRow("neither") << ""
                                 << "";
    }
    void emptyFieldsAreRefusedWithoutARequest()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        notifier = makeNotifier(settings());
        setFields(username, password);
        StateRecorder recorder(*notifier);
        awaitTask(notifier->signIn(loginPage()));
        QCOMPARE(messenger().currentSnackBarText(), emptyFields);
        // An empty username or password is refused before isLoading is set. No state change is
        // recorded, no auth request reaches the service, and the route stays "/login".
        QVERIFY(recorder.values.empty());  // isLoading untouched
        QVERIFY(!service.lastRequest("auth"));
        QCOMPARE(routes(), QStringList{"/login"});
    }

    void aSuccessfulSignInSavesThenMovesOnThenStopsLoading()
    {
        // Saved earlier credentials and a true flag let the notifier fill the fields. Storing
        // false afterwards means a true in the file after sign-in can only come from signIn's own
        // save.
        awaitTask(PreferencesManager().setRememberMe(true));
        awaitTask(PreferencesManager().saveCredentials("earlier", "earlier-password"));
        notifier = makeNotifier(settings());
        QCOMPARE(notifier->debugState().rememberMe, true);
        QTRY_COMPARE(notifier->debugState().passwordController->text(), QString("earlier-password"));
        // Only the sign-in itself can bring the flag back to true now.
        awaitTask(PreferencesManager().setRememberMe(false));
        setFields("demo", "brightfern-demo");
        StateRecorder recorder(*notifier);
        awaitTask(notifier->signIn(loginPage()));

        // Credentials and flag were saved before the route changed, and the
        // route changed while still loading.
        QVERIFY(home.built);
        QVERIFY2(home.preferencesFile.contains("\"username\": \"demo\""), home.preferencesFile.constData());
        QVERIFY(home.preferencesFile.contains("\"rememberMe\": true"));
        QVERIFY(home.isLoading);
        // Exactly two state values, isLoading on and then off. With home.isLoading true, this
        // shows the route changed before loading was turned off.
        QCOMPARE(recorder.values.size(), size_t(2));
        QCOMPARE(recorder.values[0].isLoading, true);
        QCOMPARE(recorder.values[1].isLoading, false);
        QCOMPARE(routes(), QStringList{"/home"});
        QCOMPARE(messenger().currentSnackBarText(), QString());

        const SavedCredentials saved = awaitTask(PreferencesManager().getCredentials());
        QCOMPARE(saved.username, std::optional<QString>("demo"));
        QCOMPARE(saved.password, std::optional<QString>("brightfern-demo"));
        // getCredentials returns the password, yet no file returned by everyFile contains it.
        QVERIFY(!prefs->everyFile().contains("brightfern-demo"));
    }

    void blanksAreSentAsTyped()
    {
        // Any body with status 200 is accepted here, so the test can look at what was sent. Fields
        // are not trimmed: a leading space and an all-blank password go out and are saved exactly
        // as typed.
        QVERIFY(service.setAnswer("auth", 200, "{}"));
        notifier = makeNotifier(settings());
        setFields(" demo", "   ");
        awaitTask(notifier->signIn(loginPage()));
        const auto request = service.lastRequest("auth");
        QVERIFY(request);
        QVERIFY2(request->body.contains(R"("username":" demo")"), request->body.constData());
        QVERIFY2(request->body.contains(R"("password":"   ")"), request->body.constData());
        QCOMPARE(awaitTask(PreferencesManager().getCredentials()).password, std::optional<QString>("   "));
    }

    void withoutRememberMeTheCredentialsAreSavedButNotFilledIn()
    {
        notifier = makeNotifier(settings());
        QCOMPARE(notifier->debugState().rememberMe, false);
        setFields("demo", "brightfern-demo");
        awaitTask(notifier->signIn(loginPage()));
        QCOMPARE(routes(), QStringList{"/home"});
        // Even with rememberMe false, a successful sign-in saves the credentials along with the
        // false flag.
        QVERIFY(prefs->fileContents().contains("\"rememberMe\": false"));
        QCOMPARE(awaitTask(PreferencesManager().getCredentials()).username, std::optional<QString>("demo"));

        // A later notifier that reads the false flag leaves both fields empty, although
        // credentials are stored.
        auto next = makeNotifier(settings());
        QCOMPARE(next->debugState().rememberMe, false);
        QCOMPARE(next->debugState().usernameController->text(), QString());
        QCOMPARE(next->debugState().passwordController->text(), QString());
    }

    void theFlagOfTheMomentOfSavingIsSaved()
    {
        notifier = makeNotifier(settings());
        notifier->updateRememberMe(true);
        setFields("demo", "brightfern-demo");
        QCoro::Task<> signIn = notifier->signIn(loginPage());  // waits for the service now
        // This change lands while the request is in flight. The file ends up holding false, so the
        // flag is read when saving, after the answer arrives, not when signIn is called.
        notifier->updateRememberMe(false);
        awaitTask(std::move(signIn));
        QVERIFY(prefs->fileContents().contains("\"rememberMe\": false"));
        QCOMPARE(unhandled->texts, QStringList());
    }

    void failuresShowTheirMessageAndSaveNothing_data()
    {
        QTest::addColumn<QString>("answer");  // how the service answers
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("cause");  // the line on standard error; empty: none
        // The exact line for both oversized cases, built from kMaximumAnswerBodySize so that it
        // follows the limit.
        const QString tooLarge =
            QStringLiteral("Sign-in failed: HttpClientException: The answer's body is larger than %1 bytes")
                .arg(kMaximumAnswerBodySize);
        // Status answers map to their own messages and print nothing. Only transport and body-size
        // failures print a "Sign-in failed" line and show the generic message.
        QTest::newRow("401") << "answers" << 401 << "Invalid Username or Password"
                             << "";
        QTest::newRow("403")
            << "answers" << 403
            << "Account is suspended or max connections reached. If the issue persists, please "
               "contact support."
            << "";
        QTest::newRow("500") << "answers" << 500
                             << "An error occurred, server cannot be reached. HTTP Code: 500"
                             << "";
        QTest::newRow("no network") << "gone" << 0 << unexpected
                                    << "Sign-in failed: HttpClientException: Connection refused";
        QTest::newRow("a body that never ends") << "endless" << 200 << unexpected << tooLarge;
        QTest::newRow("a body past the limit") << "past the limit" << 200 << unexpected << tooLarge;
    }
    void failuresShowTheirMessageAndSaveNothing()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, cause);
        AccountServiceSettings where = settings();
        if (answer == "gone") {
            // A second fixture is started only to obtain a port and is then stopped, so nothing
            // listens there and the connection is refused.
            AccountServiceFixture gone;
            QVERIFY2(gone.start(), qPrintable(gone.errorString()));
            where.port = gone.port();
            gone.stop();
        } else if (answer == "endless") {
            // nullopt streams a body that never ends; the client has to stop at the limit rather
            // than wait.
            QVERIFY(service.setStreamedAnswer("auth", status, std::nullopt));
        } else if (answer == "past the limit") {
            // One byte over the limit must fail in the same way as the endless body.
            QVERIFY(service.setStreamedAnswer("auth", status, kMaximumAnswerBodySize + 1));
        } else {
            QVERIFY(service.setAnswer("auth", status, "{}"));
        }
        notifier = makeNotifier(where);
        setFields("demo", "brightfern-demo");
        StateRecorder recorder(*notifier);
        CaptureFd standardError(STDERR_FILENO);
        awaitTask(notifier->signIn(loginPage()));
        const QString printed = QString::fromStdString(standardError.text());
        QCOMPARE(messenger().currentSnackBarText(), message);
        // Whatever the failure, there are two state values (loading on, then off), and the route,
        // the preferences file and the stored password are all left untouched.
        QCOMPARE(recorder.values.size(), size_t(2));
        QCOMPARE(notifier->debugState().isLoading, false);
        QCOMPARE(routes(), QStringList{"/login"});
        QCOMPARE(prefs->fileContents(), QByteArray());
        QCOMPARE(awaitTask(PreferencesManager().getCredentials()).password, std::optional<QString>());
        if (cause.isEmpty()) {
            QVERIFY2(!printed.contains("Sign-in failed"), qPrintable(printed));
        } else {
            QVERIFY2(printed.contains(cause), qPrintable(printed));
            // The cause is printed exactly once, and the password never appears in the output.
            QCOMPARE(printed.count("Sign-in failed"), 1);
        }
        QVERIFY(!printed.contains("brightfern-demo"));
    }

    void theUntrustedCertificateIsNamedWithTheReason()
    {
        AccountServiceSettings where = settings();
        where.extraCaFile.clear();
        notifier = makeNotifier(where);
        setFields("demo", "brightfern-demo");
        CaptureFd standardError(STDERR_FILENO);
        awaitTask(notifier->signIn(loginPage()));
        const QString printed = QString::fromStdString(standardError.text());
        QCOMPARE(messenger().currentSnackBarText(), unexpected);
        QVERIFY2(printed.contains(QRegularExpression(
                     "Sign-in failed: HttpClientException: SSL handshake failed.*TLS verification failed: .+ "
                     "\\(certificate subject \"localhost\", issuer \"Brightfern development CA\"\\)")),
                 qPrintable(printed));
    }

    void aFailedSaveIsAnUnexpectedError()
    {
        notifier = makeNotifier(settings());
        // A folder in place of the file: it cannot be read, even by root.
        QVERIFY(QDir().mkpath(prefs->filePath()));
        setFields("demo", "brightfern-demo");
        CaptureFd standardError(STDERR_FILENO);
        // The answer is good but the save fails. The result must be the generic message, loading
        // off, an unchanged route and the directory left in place, with both the read error and a
        // PREFERENCES_UNREADABLE line printed.
        awaitTask(notifier->signIn(loginPage()));
        const QString printed = QString::fromStdString(standardError.text());
        QCOMPARE(messenger().currentSnackBarText(), unexpected);
        QCOMPARE(notifier->debugState().isLoading, false);
        QCOMPARE(routes(), QStringList{"/login"});
        QVERIFY(QFileInfo(prefs->filePath()).isDir());
        QVERIFY2(printed.contains(prefs->filePath() + " cannot be read: not a regular file"),
                 qPrintable(printed));
        QVERIFY2(printed.contains("Sign-in failed: PlatformException(PREFERENCES_UNREADABLE"),
                 qPrintable(printed));
    }

    // A damaged file costs only its own values: it is set aside, kept, and
    // the sign-in goes on with an empty store.
    void aDamagedStoreIsSetAsideAndTheSignInSucceeds_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // The explicit length keeps the bytes that follow the embedded NUL, which a plain C string
        // would cut off.
        QTest::newRow("garbage") << QByteArray("\x00\xff garbage \x01", 12);
        QTest::newRow("a list") << QByteArray("[1,2]");
        QTest::newRow("truncated") << QByteArray("{\"username\": \"demo\", \"rememberMe\": tru");
    }
    void aDamagedStoreIsSetAsideAndTheSignInSucceeds()
    {
        QFETCH(QByteArray, content);
        prefs->writeFile(content);
        CaptureFd standardError(STDERR_FILENO);
        notifier = makeNotifier(settings());
        // The damaged store is treated as empty, so the flag reads false, and the test then sets
        // it to true for the sign-in.
        QCOMPARE(notifier->debugState().rememberMe, false);  // the empty store's default
        notifier->updateRememberMe(true);
        setFields("demo", "brightfern-demo");
        awaitTask(notifier->signIn(loginPage()));
        const QString printed = QString::fromStdString(standardError.text());
        QCOMPARE(routes(), QStringList{"/home"});
        QCOMPARE(unhandled->texts, QStringList());

        // The damaged file is renamed beside the store, with a suffix of eight digits, a T and six
        // digits. Exactly one such file must exist, and it must still hold the original bytes.
        const QFileInfoList setAside = QDir(QFileInfo(prefs->filePath()).absolutePath())
                                           .entryInfoList({"preferences.json.damaged-*"}, QDir::Files);
        QCOMPARE(setAside.size(), 1);
        QVERIFY2(QRegularExpression("^preferences\\.json\\.damaged-\\d{8}T\\d{6}$")
                     .match(setAside[0].fileName())
                     .hasMatch(),
                 qPrintable(setAside[0].fileName()));
        QFile kept(setAside[0].filePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The damage is reported once, naming both the original path and the path it was set aside
        // as.
        QCOMPARE(printed.count(" is damaged ("), 1);
        QVERIFY2(printed.contains(prefs->filePath() + " is damaged (") &&
                     printed.contains("set aside as " + setAside[0].filePath()),
                 qPrintable(printed));

        // The fresh store holds this sign-in, for the next start.
        QVERIFY(awaitTask(PreferencesManager().getRememberMe()));
        QCOMPARE(awaitTask(PreferencesManager().getCredentials()).username, std::optional<QString>("demo"));
    }

    void aFailedFlagSaveKeepsTheSavedCredentials()
    {
        // A store that keeps texts but refuses every flag.
        std::vector<std::string> stored;
        // Replaces the preferences channel's handler on this engine. setBool fails, every other
        // setter succeeds and is recorded, and reads return null, so the store reads as empty.
        auto channel = FlutterMethodChannel::methodChannelWithName(PreferencesPlugin::kChannelName,
                                                                   engine->engine().binaryMessenger());
        channel->setMethodCallHandler([&stored](const FlutterMethodCall &call, FlutterResult result) {
            if (call.method == "setBool") {
                result(FlutterError{"PREFERENCES_UNWRITABLE", "The preferences file cannot be written", {}});
            } else if (call.method.starts_with("set")) {
                stored.push_back(call.method);
                result(EncodableValue(true));
            } else {
                result(EncodableValue());
            }
        });
        notifier = makeNotifier(settings());
        setFields("demo", "brightfern-demo");
        awaitTask(notifier->signIn(loginPage()));
        QCOMPARE(messenger().currentSnackBarText(), unexpected);
        QCOMPARE(routes(), QStringList{"/login"});
        QCOMPARE(notifier->debugState().isLoading, false);
        // The credentials were written (string, then secret) before the flag failed and were not
        // removed. The sign-in still shows the generic message and stays on "/login".
        QCOMPARE(stored, (std::vector<std::string>{"setString", "setSecret"}));
    }

    void aMessageBarThatCannotBeShownFailsTheSignInAfterLoading()
    {
        QVERIFY(service.setAnswer("auth", 401, "{}"));
        notifier = makeNotifier(settings());
        setFields("demo", "wrong");
        // A widget outside the app has no scaffold messenger, so showing the 401 message throws
        // StateError. Even then, isLoading ends false.
        QWidget outsideTheApp;
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(notifier->signIn(&outsideTheApp)));
        QCOMPARE(notifier->debugState().isLoading, false);
    }

    // ---- the provider ----

    void theProviderMakesOneNotifierAndItsScopeDisposesTheControllers()
    {
        std::shared_ptr<TextEditingController> username;
        std::shared_ptr<TextEditingController> password;
        {
            ProviderContainer container;
            const LoginState state = container.read(loginProvider);
            // Reading the notifier twice yields the same object, so the provider makes one
            // notifier per container.
            QCOMPARE(&container.read(loginProvider.notifier()), &container.read(loginProvider.notifier()));
            username = state.usernameController;
            password = state.passwordController;
            QVERIFY(username && password && username != password);
            // The provider's notifier also reads the stored flag, which is false on a fresh store.
            QTRY_COMPARE(container.read(loginProvider).rememberMe, false);
            QVERIFY(!username->isDisposed());
        }
        // Leaving the container's scope disposes both controllers, and setting text on one
        // afterwards throws StateError.
        QVERIFY(username->isDisposed());
        QVERIFY(password->isDisposed());
        QVERIFY_THROWS_EXCEPTION(StateError, username->setText("late"));
    }
};

QTEST_MAIN(TestLoginProvider)
#include "tst_login_provider.moc"
