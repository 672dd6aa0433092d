// Drives the whole app as a person would and grabs the window at three
// moments: the sign-in screen, the home screen while connected with log
// lines, and the close prompt. Each picture is checked for what must be in
// it; with BF_SCREENSHOT_DIR set, the pictures are also written there as PNG
// (scripts/screenshots).

#include "async_testing/await_task.h"
#include "material/elevated_button.h"
#include "material/text_field.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/server_list_model.h"
#include "ui_testing/app_harness.h"
#include "widgets/disconnect_prompt.h"
#include "window_manager/window_manager.h"

#include "toolkit/async.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QtTest>

namespace {

bool sameRgb(QRgb pixel, QRgb color, int tolerance = 8)
{
    return qAbs(qRed(pixel) - qRed(color)) <= tolerance && qAbs(qGreen(pixel) - qGreen(color)) <= tolerance &&
           qAbs(qBlue(pixel) - qBlue(color)) <= tolerance;
}

// The colour at a widget's point, in the window's picture.
QRgb pixelAt(const QImage &picture, QWidget *widget, QPoint point)
{
    const QPoint inWindow = widget->mapTo(widget->window(), point);
    const qreal ratio = picture.devicePixelRatio();
    return picture.pixel(qRound(inWindow.x() * ratio), qRound(inWindow.y() * ratio));
}

void keep(const QImage &picture, const QString &name)
{
    const QString folder = qEnvironmentVariable("BF_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QVERIFY2(picture.save(path, "PNG"), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

}  // namespace

class TestAppScreenshots : public QObject {
    Q_OBJECT
private slots:
    void signInConnectAndClose()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        awaitTask(windowManager.setPreventClose(true));

        // The sign-in screen, with the user name typed.
        LoginScreen *login = harness.loginScreen();
        QVERIFY(login);
        typeText(login->usernameField()->lineEdit(), "demo");
        QVERIFY(pumpFrames());
        const QImage signIn = harness.grab();
        keep(signIn, "sign-in.png");
        QVERIFY(sameRgb(pixelAt(signIn, login->loginButton(), QPoint(12, login->loginButton()->height() / 2)),
                        0xFF009FE3));
        login->usernameField()->lineEdit()->clear();

        // Signed in; the second server chosen; connected, with the host's lines.
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QTRY_COMPARE(harness.view()->window()->size(), QSize(800, 600));
        QListView *list = home->serverListView();
        tapAt(list->viewport(), list->visualRect(home->serverListModel()->index(1)).center());
        QVERIFY(pumpFrames());
        tap(home->connectButton());
        QTRY_COMPARE(harness.vpnHost().calls.size(), size_t(1));
        const QStringList lines = {"VPN configuration saved", "Status changed: connecting",
                                   "Status changed: connected"};
        QVERIFY(harness.vpnHost().sendStatus(EncodableValue("connecting")));
        QVERIFY(harness.vpnHost().sendLog(EncodableValue(lines[0].toStdString())));
        QVERIFY(harness.vpnHost().sendLog(EncodableValue(lines[1].toStdString())));
        QVERIFY(harness.vpnHost().sendStatus(EncodableValue("connected")));
        QVERIFY(harness.vpnHost().sendLog(EncodableValue(lines[2].toStdString())));
        QTRY_COMPARE(home->connectButton()->text(), QString("DISCONNECT"));
        // The click left the focus on the button in the active window: the
        // picture is of its own colour, without the focus tint.
        home->connectButton()->clearFocus();
        QVERIFY(pumpFrames());
        QTest::qWait(400);  // the log's scroll animation
        QVERIFY(pumpFrames());
        const QImage connected = harness.grab();
        keep(connected, "home-connected.png");
        QVERIFY(sameRgb(
            pixelAt(connected, home->connectButton(), QPoint(10, home->connectButton()->height() / 2)),
            0xFF4CAF50));

        // The close prompt over the home screen.
        harness.view()->window()->close();
        QTRY_VERIFY(qobject_cast<DisconnectPrompt *>(
            harness.navigator()->topRoute()->findChild<DisconnectPrompt *>()));
        QVERIFY(pumpFrames());
        const QImage prompt = harness.grab();
        DisconnectPrompt *dialog = harness.navigator()->topRoute()->findChild<DisconnectPrompt *>();
        keep(prompt, "close-prompt.png");
        QVERIFY(sameRgb(pixelAt(prompt, dialog->exitButton(), QPoint(6, dialog->exitButton()->height() / 2)),
                        0xFFD32F2F));
        QCOMPARE(harness.unhandledErrors().texts, QStringList());
    }
};

QTEST_MAIN(TestAppScreenshots)
#include "tst_app_screenshots.moc"
