// The sign-in screen with the real sign-in holder, real preferences and the
// substitute account service over HTTPS: the form's checks, the keys, the busy
// button, the message bars and remember-me.

#include "async_testing/await_task.h"
#include "material/circular_progress_indicator.h"
#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_field.h"
#include "providers/login_provider.h"
#include "screens/login_screen.h"
#include "services/preferences_manager.h"
#include "toolkit/async.h"
#include "ui_testing/app_harness.h"
#include "widgets/material_checkbox.h"
#include "window_manager/window_manager_plugin.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// The exact texts the form must show under an empty username or password; tests compare errorText
// against these, so any change in the screen's wording breaks them.
const QString kUsernameMessage = "Please enter your username";
const QString kPasswordMessage = "Please enter your password";

// Counts the pixels of a field's floated label (the start of its text, in
// the gap of the outline) that are grey, blue or red.
struct LabelInk {
    // Each scanned pixel adds to at most one count; pixels that fit none of the three tests, such
    // as the white background, are not counted.
    int grey = 0;
    int blue = 0;
    int red = 0;
};

// Grabs the field to an image and scans x from 14 to 50 and y from 0 to 16 logical pixels, scaled
// by the device pixel ratio so the same area is read on dense screens; at ratio 2 it reads x 28 to
// 99 and y 0 to 31. Blue means blue beats red by more than 50, red the reverse, and grey means red
// under 170 with red and green each within 16 of blue.
LabelInk floatedLabelInk(MaterialTextField *field)
{
    const QImage image = field->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    LabelInk ink;
    for (int y = 0; y < qRound(16 * ratio); ++y) {
        for (int x = qRound(14 * ratio); x < qRound(50 * ratio); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.blue() > c.red() + 50)
                ++ink.blue;
            else if (c.red() > c.blue() + 50)
                ++ink.red;
            else if (c.red() < 170 && qAbs(c.red() - c.blue()) < 16 && qAbs(c.green() - c.blue()) < 16)
                ++ink.grey;
        }
    }
    return ink;
}

// Looks for any strongly red pixel (red above 180, green and blue below 90) across the full width,
// from logical row top, scaled by the pixel ratio, down to the bottom of the grab; it returns on
// the first hit.
bool hasRedBelow(MaterialTextField *field, int top)
{
    const QImage image = field->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    for (int y = qRound(top * ratio); y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    return false;
}

// Reads loginProvider's current state from the harness's container, so tests can check isLoading,
// rememberMe and the controllers directly instead of through widgets.
LoginState loginState(AppHarness &harness)
{
    return harness.container().read(loginProvider);
}

// Accepts connections and never answers, so a sign-in stays in flight.
class SilentServer {
public:
    // Port 0 lets the system pick a free loopback port, which settings() reports; accepted sockets
    // are kept open but never read or answered, so a request sent here stays pending.
    SilentServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // Drains every pending connection in one pass, since more than one may queue before
            // the signal is handled.
            while (QTcpSocket *socket = server_.nextPendingConnection())
                sockets_.append(socket);
        });
    }
    // Settings that send the account service to this server: the loopback host, the chosen port
    // and an empty third value.
    AccountServiceSettings settings() const { return {"127.0.0.1", server_.serverPort(), QString()}; }
    // The list is never pruned, so aborted sockets still count; the busy-button test relies on
    // this to count sign-ins started.
    int connections() const { return int(sockets_.size()); }
    // Drops every connection: the waiting sign-ins fail.
    void hangUp()
    {
        // abort() resets each connection at once instead of closing gracefully, so each pending
        // request ends with a connection error rather than a reply.
        for (QTcpSocket *socket : sockets_)
            socket->abort();
    }

private:
    QTcpServer server_;
    // Pointers from nextPendingConnection; Qt makes each accepted socket a child of server_, so
    // they go with it.
    QList<QTcpSocket *> sockets_;
};

}  // namespace

// Each slot builds and starts its own AppHarness and reaches the screen through loginScreen(); a
// failed start ends the slot with the harness's error text.
class TestLoginScreen : public QObject {
    Q_OBJECT
private slots:
    void firstShow()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        QVERIFY(login);
        // After start the route stack holds only the login route.
        QCOMPARE(harness.navigator()->routeNames(), QStringList{"/login"});

        QVERIFY(login->passwordField()->obscureText());
        QCOMPARE(login->passwordField()->decoration().suffixIcon,
                 std::optional<uint32_t>(MaterialIcons::visibilityOff));
        QCOMPARE(login->usernameField()->decoration().prefixIcon,
                 std::optional<uint32_t>(MaterialIcons::person));
        QCOMPARE(login->passwordField()->decoration().prefixIcon,
                 std::optional<uint32_t>(MaterialIcons::lock));
        QCOMPARE(login->usernameField()->decoration().labelText, QString("Username"));
        QCOMPARE(login->passwordField()->decoration().labelText, QString("Password"));
        QCOMPARE(login->loginButton()->text(), QString("Login"));
        QVERIFY(login->loginButton()->isEnabled());
        // No child on the button means it shows its text rather than the spinner it carries while
        // busy.
        QVERIFY(!login->loginButton()->child());

        // The logo from the packaged asset, drawn 150 high.
        QVERIFY(!login->logo()->pixmap().isNull());
        QCOMPARE(login->logo()->height(), 150);
        // deviceIndependentSize divides by the pixmap's pixel ratio, so the 150 holds on dense
        // screens too.
        QCOMPARE(qRound(login->logo()->pixmap().deviceIndependentSize().height()), 150);
        QCOMPARE(login->titleLabel()->text(), QString("Brightfern"));
        QCOMPARE(login->titleLabel()->font().pixelSize(), 32);

        // The title bar is asked to hide, with the window buttons.
        QTRY_VERIFY(WindowManagerPlugin::recordedOperationNames().contains("setTitleBarStyle"));
        // Read only after the retry above saw the call, so find_if finds a match and dereferencing
        // style is valid.
        const auto ops = WindowManagerPlugin::recordedOperations();
        const auto style = std::find_if(ops.begin(), ops.end(), [](const WindowOperation &op) {
            return op.method == "setTitleBarStyle";
        });
        const EncodableMap &arguments = style->arguments.as<EncodableMap>();
        QCOMPARE(arguments.find("titleBarStyle")->as<std::string>(), std::string("hidden"));
        QCOMPARE(arguments.find("windowButtonVisibility")->as<bool>(), true);

        // Checked until the stored flag (never saved: false) replaces the first value.
        QTRY_VERIFY(!loginState(harness).rememberMe);
        // Lets the checkbox repaint from the loaded state before its value is read.
        QVERIFY(pumpFrames());
        QVERIFY(!login->rememberMeBox()->value());
        QCOMPARE(login->usernameField()->text(), QString());
        // Any error raised and left unhandled during start-up would be listed here.
        QCOMPARE(harness.unhandledErrors().texts, QStringList());
    }

    void layoutIsCentredAndAtMost400Wide()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        // 400 less 32 on each side.
        QCOMPARE(login->usernameField()->width(), 336);
        // The button shares the fields' width.
        QCOMPARE(login->loginButton()->width(), 336);
        const QPoint fieldCentre =
            login->usernameField()->mapTo(login, login->usernameField()->rect().center());
        // One pixel of slack allows for rounding when the free width is odd.
        QVERIFY(qAbs(fieldCentre.x() - login->width() / 2) <= 1);
        QVERIFY(login->passwordField()->y() > login->usernameField()->y());
        // Both positions are mapped to the screen's own coordinates, since the box and the button
        // may sit in different parents.
        QVERIFY(login->loginButton()->mapTo(login, QPoint()).y() >
                login->rememberMeBox()->mapTo(login, QPoint()).y());
    }

    void theSwitchShowsAndHidesThePassword()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        // Each tap on the suffix button flips obscureText and swaps the icon; two taps return to
        // the first state.
        tap(login->passwordField()->suffixButton());
        QVERIFY(pumpFrames());
        QVERIFY(!login->passwordField()->obscureText());
        QCOMPARE(login->passwordField()->decoration().suffixIcon,
                 std::optional<uint32_t>(MaterialIcons::visibility));
        tap(login->passwordField()->suffixButton());
        QVERIFY(pumpFrames());
        QVERIFY(login->passwordField()->obscureText());
        QCOMPARE(login->passwordField()->decoration().suffixIcon,
                 std::optional<uint32_t>(MaterialIcons::visibilityOff));
    }

    void emptyFieldsShowBothMessagesAndSendNothing()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        tap(login->loginButton());
        QVERIFY(pumpFrames());
        QCOMPARE(login->usernameField()->errorText(), kUsernameMessage);
        QCOMPARE(login->passwordField()->errorText(), kPasswordMessage);
        // No auth request means failing checks stop the sign-in before anything is sent.
        QVERIFY(!harness.service().lastRequest("auth"));
        QCOMPARE(harness.snackBars(), QStringList());

        // The messages stay while typing; the next check clears what passes.
        typeText(login->usernameField()->lineEdit(), "demo");
        QVERIFY(pumpFrames());
        // Typing alone does not re-run the checks; the message is only cleared by the next submit.
        QCOMPARE(login->usernameField()->errorText(), kUsernameMessage);
        tap(login->loginButton());
        QVERIFY(pumpFrames());
        QCOMPARE(login->usernameField()->errorText(), QString());
        QCOMPARE(login->passwordField()->errorText(), kPasswordMessage);
        QVERIFY(!harness.service().lastRequest("auth"));
    }

    // The labels are 0x8A000000 in every state: floated in the focused field
    // and in a field with an error they stay grey, not blue or red, while the
    // error text under the field is red.
    void labelsStayGreyInFocusAndWithAnError()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        MaterialTextField *username = login->usernameField();
        username->lineEdit()->setFocus();
        QTRY_VERIFY(username->lineEdit()->hasFocus());
        // Focus alone floats the label, even with the field still empty.
        QVERIFY(username->labelFloating());
        QVERIFY(pumpFrames());
        QCOMPARE(username->currentLabelColor(), QColor::fromRgba(0x8A000000));
        // Pixels are counted as well as the reported colour, so a label painted in another colour
        // would still be caught; more than 10 grey pixels rules out an empty scan.
        LabelInk ink = floatedLabelInk(username);
        QVERIFY2(ink.grey > 10 && ink.blue == 0 && ink.red == 0,
                 qPrintable(QString("grey %1 blue %2 red %3").arg(ink.grey).arg(ink.blue).arg(ink.red)));

        tap(login->loginButton());
        QVERIFY(pumpFrames());
        QCOMPARE(username->errorText(), kUsernameMessage);
        // Focus is set again after the tap so the label is examined floated in a focused field
        // that has an error.
        username->lineEdit()->setFocus();
        QTRY_VERIFY(username->lineEdit()->hasFocus());
        QVERIFY(pumpFrames());
        QCOMPARE(username->currentLabelColor(), QColor::fromRgba(0x8A000000));
        ink = floatedLabelInk(username);
        QVERIFY2(ink.grey > 10 && ink.blue == 0 && ink.red == 0,
                 qPrintable(QString("grey %1 blue %2 red %3").arg(ink.grey).arg(ink.blue).arg(ink.red)));
        // Red somewhere from logical row 66 down shows the error text is painted red while the
        // label above stays grey.
        QVERIFY(hasRedBelow(username, 66));
    }

    // At the start-up size the two messages make the form taller than the
    // window, so it scrolls; the scroll bar lies over the form, whose fields
    // keep their width.
    void theFieldsKeepTheirWidthWhenTheFormScrolls()
    {
        AppHarness::Options options;
        // At 500 by 580 the form fits with no messages, so the bar starts hidden; the two messages
        // push it past the window.
        options.size = QSize(500, 580);
        AppHarness harness(options);
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        QVERIFY(pumpFrames());
        const int width = login->usernameField()->width();
        auto *scroll = login->findChild<QScrollArea *>();
        QVERIFY(scroll);
        auto *bar = scroll->findChild<QScrollBar *>("overlayScrollBar");
        QVERIFY(bar && !bar->isVisible());

        tap(login->loginButton());
        QVERIFY(pumpFrames());
        QCOMPARE(login->passwordField()->errorText(), kPasswordMessage);
        // Retried because the bar's visibility may change only after the layout settles.
        QTRY_VERIFY(bar->isVisible());
        // A maximum above zero shows the content really is taller than the viewport.
        QVERIFY(bar->maximum() > 0);
        // Unchanged widths show the bar lies over the form rather than taking width from the
        // layout.
        QCOMPARE(login->usernameField()->width(), width);
        QCOMPARE(login->passwordField()->width(), width);
        QCOMPARE(login->loginButton()->width(), width);
    }

    void spacesPassTheCheckAndAreSentUnchanged()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        typeText(login->usernameField()->lineEdit(), "   ");
        typeText(login->passwordField()->lineEdit(), "   ");
        tap(login->loginButton());
        // Three spaces pass the non-empty check, and the substitute service answers them with the
        // invalid-credentials message.
        QTRY_COMPARE(harness.snackBars(), QStringList{"Invalid Username or Password"});
        QCOMPARE(login->usernameField()->errorText(), QString());
        const auto request = harness.service().lastRequest("auth");
        QVERIFY(request);
        // The body is parsed as JSON to show the spaces reached the service untrimmed.
        const QJsonObject body = QJsonDocument::fromJson(request->body).object();
        QCOMPARE(body.value("username").toString(), QString("   "));
        QCOMPARE(body.value("password").toString(), QString("   "));
    }

    void enterInTheUserNameMovesTheFocusWithoutChecking()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        login->usernameField()->lineEdit()->setFocus();
        QTest::keyClick(login->usernameField()->lineEdit(), Qt::Key_Return);
        QVERIFY(pumpFrames());
        // Retried because the focus change may land only after the event loop runs.
        QTRY_VERIFY(login->passwordField()->lineEdit()->hasFocus());
        QCOMPARE(login->usernameField()->errorText(), QString());
        QCOMPARE(login->passwordField()->errorText(), QString());

        // Enter in the password field checks the form...
        QTest::keyClick(login->passwordField()->lineEdit(), Qt::Key_Return);
        QVERIFY(pumpFrames());
        QCOMPARE(login->usernameField()->errorText(), kUsernameMessage);
        QCOMPARE(login->passwordField()->errorText(), kPasswordMessage);
        QVERIFY(!harness.service().lastRequest("auth"));

        // ...and signs in when it passes.
        typeText(login->usernameField()->lineEdit(), "demo");
        typeText(login->passwordField()->lineEdit(), "brightfern-demo");
        QTest::keyClick(login->passwordField()->lineEdit(), Qt::Key_Return);
        // A successful sign-in replaces the stack, leaving only the home route.
        QTRY_COMPARE(harness.navigator()->routeNames(), QStringList{"/home"});
    }

    // While a sign-in runs the button is disabled and shows a white spinner;
    // Enter in the password field still starts another sign-in.
    void theButtonIsBusyWhileASignInRuns()
    {
        // Declared before the harness so it outlives it: locals are destroyed in reverse order,
        // the harness first.
        SilentServer silent;
        AppHarness::Options options;
        // The substitute service is not started; the settings send sign-ins to the silent server
        // instead.
        options.startService = false;
        options.settings = silent.settings();
        AppHarness harness(options);
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        typeText(login->usernameField()->lineEdit(), "demo");
        typeText(login->passwordField()->lineEdit(), "brightfern-demo");
        tap(login->loginButton());
        QVERIFY(pumpFrames());
        // Checked right after one frame, with no retry: loading is set as soon as the sign-in
        // starts.
        QVERIFY(loginState(harness).isLoading);
        QVERIFY(!login->loginButton()->isEnabled());
        auto *spinner = qobject_cast<CircularProgressIndicator *>(login->loginButton()->child());
        QVERIFY(spinner);
        QVERIFY(spinner->isVisible());
        QCOMPARE(spinner->color(), QColor::fromRgba(0xFFFFFFFF));
        QCOMPARE(spinner->strokeWidth(), 4.0);
        // Shows the first request really reached the server and is pending.
        QTRY_COMPARE(silent.connections(), 1);

        // A disabled button does not start another.
        tap(login->loginButton());
        QVERIFY(pumpFrames());
        // Enter in the password field bypasses the disabled button, so a second request starts and
        // a second connection arrives.
        QTest::keyClick(login->passwordField()->lineEdit(), Qt::Key_Return);
        QTRY_COMPARE(silent.connections(), 2);

        silent.hangUp();
        // Aborting both connections fails both sign-ins, and each shows its own bar with the same
        // text as the no-network row below.
        QTRY_COMPARE(harness.snackBars().size(), 2);
        QCOMPARE(harness.snackBars(),
                 QStringList({"An unexpected error occurred.", "An unexpected error occurred."}));
        QTRY_VERIFY(!loginState(harness).isLoading);
        QVERIFY(pumpFrames());
        QVERIFY(login->loginButton()->isEnabled());
        // The spinner is gone and the label is back once loading clears.
        QVERIFY(!login->loginButton()->child());
        QCOMPARE(login->loginButton()->text(), QString("Login"));
    }

    void failuresShowTheirMessageBar_data()
    {
        // A status of 0 stops the service instead of setting an answer.
        QTest::addColumn<int>("status");  // 0: no network
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << 401 << "Invalid Username or Password";
        QTest::newRow("403")
            << 403
            << "Account is suspended or max connections reached. If the issue persists, please "
               "contact support.";
        QTest::newRow("500") << 500 << "An error occurred, server cannot be reached. HTTP Code: 500";
        QTest::newRow("no network") << 0 << "An unexpected error occurred.";
    }

    void failuresShowTheirMessageBar()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        // The substitute service answers auth with this status and an empty JSON object.
        if (status)
            QVERIFY(harness.service().setAnswer("auth", status, "{}"));
        else
            harness.service().stop();
        LoginScreen *login = harness.loginScreen();
        typeText(login->usernameField()->lineEdit(), "demo");
        typeText(login->passwordField()->lineEdit(), "brightfern-demo");
        tap(login->loginButton());
        QTRY_COMPARE(harness.snackBars(), QStringList{message});
        // The bar on screen now, not just one that was queued, carries the message.
        QCOMPARE(harness.messenger()->currentSnackBarText(), message);
        QTRY_VERIFY(!loginState(harness).isLoading);
        QVERIFY(pumpFrames());
        QCOMPARE(harness.navigator()->routeNames(), QStringList{"/login"});
        QVERIFY(login->loginButton()->isEnabled());
        QCOMPARE(login->loginButton()->text(), QString("Login"));
        // Nothing was saved.
        const SavedCredentials saved = awaitTask(PreferencesManager().getCredentials());
        QVERIFY(!saved.username);
    }

    void rememberMeGoesThroughTheNotifier()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        QTRY_VERIFY(!loginState(harness).rememberMe);
        QVERIFY(pumpFrames());
        QVERIFY(!login->rememberMeBox()->value());

        // The text is no switch.
        tap(login->rememberMeLabel());
        QVERIFY(pumpFrames());
        QVERIFY(!loginState(harness).rememberMe);
        QVERIFY(!login->rememberMeBox()->value());

        tap(login->rememberMeBox());
        // Checked before any frame: the tap updates the state at once, and the box follows after a
        // frame.
        QVERIFY(loginState(harness).rememberMe);
        QVERIFY(pumpFrames());
        QVERIFY(login->rememberMeBox()->value());
        // The stored flag is written asynchronously, so the read is retried until it agrees.
        QTRY_VERIFY(awaitTask(PreferencesManager().getRememberMe()));

        tap(login->rememberMeBox());
        QVERIFY(pumpFrames());
        QVERIFY(!login->rememberMeBox()->value());
        QTRY_VERIFY(!awaitTask(PreferencesManager().getRememberMe()));
    }

    void savedCredentialsFillTheFormWhenRemembered()
    {
        AppHarness harness;
        // Saved before start, so the screen's start-up load finds the credentials and the flag.
        awaitTask(PreferencesManager().saveCredentials("alice", "s3cret"));
        awaitTask(PreferencesManager().setRememberMe(true));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        LoginScreen *login = harness.loginScreen();
        // Retried because the form fills only after the asynchronous load finishes.
        QTRY_COMPARE(login->usernameField()->text(), QString("alice"));
        QTRY_COMPARE(login->passwordField()->text(), QString("s3cret"));
        QVERIFY(login->rememberMeBox()->value());
        // Typing reaches the holder's controllers.
        login->usernameField()->lineEdit()->clear();
        typeText(login->usernameField()->lineEdit(), "bob");
        QCOMPARE(loginState(harness).usernameController->text(), QString("bob"));
    }

    void aSuccessfulSignInReplacesTheRouteWithHome()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        // signInAsDemoUser reports failure with the harness's error text.
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        QCOMPARE(harness.navigator()->routeNames(), QStringList{"/home"});
        // The login screen no longer exists once home replaces it.
        QVERIFY(!harness.loginScreen());
        QCOMPARE(harness.snackBars(), QStringList());
        QCOMPARE(harness.unhandledErrors().texts, QStringList());
    }
};

// Creates the application and runs every private slot, the data-driven one once per row.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
