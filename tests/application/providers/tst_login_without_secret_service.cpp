// Signing in on a session without a Secret Service: the password cannot be
// saved, so the message bar shows the generic text, and standard error names
// the cause (the secret store's own error), never the password. A bus of the
// test's own without any keyring makes the Secret Service missing for real.

#include "account_service_fixture.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "async_testing/await_task.h"
#include "async_testing/capture_fd.h"
#include "private_secret_service.h"
#include "providers/login_provider.h"
#include "toolkit/material_app.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QtTest>

#include <memory>

class TestLoginWithoutSecretService : public QObject {
    Q_OBJECT

    PrivateSecretService secrets;
    AccountServiceFixture service;

private slots:
    void initTestCase()
    {
        // Before anything in the process talks to the session bus.
        QVERIFY(secrets.startBus());
        QVERIFY2(service.start(), qPrintable(service.errorString()));
    }
    void cleanupTestCase() { secrets.stopBus(); }

    void theSecretStoresErrorIsPrintedAndTheMessageIsGeneric()
    {
        TestEngine engine;
        TestPreferences prefs;
        prefs.registerOn(engine.engine());
        auto *app = new MaterialApp;
        app->setRoutes({
            {"/login", [](BuildContext c) { return new QLabel("login page", c.widget()); }},
            {"/home", [](BuildContext c) { return new QLabel("home page", c.widget()); }},
        });
        app->setInitialRoute("/login");
        runApp(app);
        QVERIFY(pumpFrames());

        auto notifier = std::make_shared<LoginNotifier>(
            AuthService(AccountServiceSettings{service.host(), service.port(), service.caFile()}));
        QTRY_COMPARE(notifier->debugState().rememberMe, false);
        notifier->debugState().usernameController->setText("demo");
        notifier->debugState().passwordController->setText("brightfern-demo");
        CaptureFd standardError(STDERR_FILENO);
        awaitTask(notifier->signIn(app->navigator()->currentPage()));
        const QString printed = QString::fromStdString(standardError.text());

        QCOMPARE(app->scaffoldMessenger()->currentSnackBarText(), QString("An unexpected error occurred."));
        QCOMPARE(app->navigator()->routeNames(), QStringList{"/login"});
        QVERIFY2(printed.contains(
                     "Sign-in failed: PlatformException(SECRET_STORE_ERROR, The secret store failed, "),
                 qPrintable(printed));
        QVERIFY2(printed.contains("org.freedesktop.secrets"), qPrintable(printed));
        QVERIFY(!printed.contains("brightfern-demo"));
        QVERIFY(!prefs.everyFile().contains("brightfern-demo"));
    }
};

QTEST_MAIN(TestLoginWithoutSecretService)
#include "tst_login_without_secret_service.moc"
