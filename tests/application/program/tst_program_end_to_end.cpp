// The program as a person uses it: the host's interface file makes the real
// main window, whose engine loads the application library and runs its
// start-up; the substitute account service answers on loopback and the
// simulated VPN service runs the tunnel. Sign in, pick a server, connect,
// watch the log, close the window and confirm Exit. It runs on the offscreen
// platform and, as tst_program_end_to_end_x11, on an X server with a window
// manager, where it also checks what the window manager does with the window:
// no title bar at sign-in and our buttons and drag strip in its place, the
// window manager's title bar with the empty title at home.

#include "account_service_fixture.h"
#include "appkit/application.h"
#include "appkit/interface_file.h"
#include "async/exception.h"
#include "engine/flutter_engine.h"
#include "material/elevated_button.h"
#include "material/text_button.h"
#include "material/text_field.h"
#include "network_extension_testing/ne_testing.h"
#include "network_extension/ne_vpn_manager.h"
#include "network_extension/simulated_vpn_backend.h"
#include "toolkit_testing/widget_tester.h"
#include "window_manager/window_manager_plugin.h"
#include "x11_testing/x11_desktop.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

template <typename W>
W *findVisible(QWidget *root, const std::function<bool(W *)> &matches)
{
    for (QWidget *widget : findWidgets(root, [&](QWidget *w) {
             W *typed = qobject_cast<W *>(w);
             return typed && matches(typed);
         })) {
        return qobject_cast<W *>(widget);
    }
    return nullptr;
}

MaterialTextField *field(QWidget *root, const QString &label)
{
    return findVisible<MaterialTextField>(
        root, [&](MaterialTextField *f) { return f->decoration().labelText == label; });
}

ElevatedButton *button(QWidget *root, const QString &text)
{
    return findVisible<ElevatedButton>(root, [&](ElevatedButton *b) { return b->text() == text; });
}

TextButton *textButton(QWidget *root, const QString &text)
{
    return findVisible<TextButton>(root, [&](TextButton *b) { return b->text() == text; });
}

// On the X server with a window manager (the _x11 run), not offscreen.
bool onDesktop()
{
    return X11Desktop::unavailableReason().isEmpty();
}

// Where the window manager shows the window, its frame and title bar included.
QRect onScreen(QWidget *window)
{
    const uint32_t id = X11Desktop::windowOf(window);
    return X11Desktop::geometry(id).marginsAdded(X11Desktop::frameExtents(id).value_or(QMargins()));
}

QPlainTextEdit *logView(QWidget *root)
{
    return findVisible<QPlainTextEdit>(root, [](QPlainTextEdit *) { return true; });
}

// With BF_SCREENSHOT_DIR set (scripts/screenshots), the window as drawn now.
void keep(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("BF_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    // On a desktop, what the user sees: the window manager's frame too.
    const QRect area = onDesktop() ? onScreen(window) : QRect();
    const QPixmap picture =
        onDesktop() ? window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    : window->grab();
    QVERIFY2(picture.save(path, "PNG"), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

}  // namespace

class TestProgramEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void signInConnectAndExit()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QStringList unhandled;
        setUnhandledErrorHandler([&](const std::exception_ptr &error) {
            unhandled.append(QString::fromStdString(errorText(error)));
        });
        NEVPNTesting::reset();
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(100)));

        // The service where the library's build settings look for it.
        AccountServiceFixture service(QStringLiteral(PROGRAM_CERTS));
        QVERIFY2(service.start({"--port", QString::number(PROGRAM_PORT)}), qPrintable(service.errorString()));

        NSInterfaceObjects objects = NSInterfaceObjects::instantiate(NSInterfaceFile::load(NSMainNibFile));
        QCOMPARE(objects.windows().size(), size_t(1));
        QPointer<NSWindow> window = objects.windows()[0];
        QVERIFY(objects.delegate()->applicationShouldTerminateAfterLastWindowClosed(
            NSApplication::sharedApplication()));

        // The start-up shows the sign-in screen in a 500 by 580 window (the
        // 600 by 600 limits hold only the user's resizing) that keeps every
        // close request.
        QTRY_VERIFY_WITH_TIMEOUT(field(window, "Username"), 10000);
        WindowManagerPlugin *plugin = WindowManagerPlugin::forView(window->contentViewController()->view());
        QVERIFY(plugin);
        QTRY_VERIFY(plugin->isPreventClose());
        QCOMPARE(window->size(), QSize(500, 580));
        QVERIFY(pumpFrames());

        uint32_t id = 0;
        QPoint place;
        if (onDesktop()) {
            // No frame and no title bar from the window manager, and no title.
            id = X11Desktop::windowOf(window);
            QVERIFY(id);
            QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
            QCOMPARE(X11Desktop::motifDecorations(id), std::optional<uint32_t>(0));
            QCOMPARE(X11Desktop::bytes(id, "_NET_WM_NAME"), std::optional<QByteArray>(QByteArray()));

            // Our close button asks first, as any close request does; Cancel
            // keeps the window.
            auto *close = plugin->windowButtons()->findChild<QWidget *>("closeButton");
            QVERIFY(close && close->isVisible());
            QVERIFY(X11Desktop::clickAt(close->mapToGlobal(close->rect().center())));
            QTRY_VERIFY(textButton(window, "Cancel"));
            QVERIFY(findWidgetByText(window, "Closure confirmation"));
            tap(textButton(window, "Cancel"));
            QTRY_VERIFY(!textButton(window, "Cancel"));
            QVERIFY(X11Desktop::isViewable(id));

            // The empty strip at the top moves the window.
            const QRect before = X11Desktop::geometry(id);
            const QPoint start = before.topLeft() + QPoint(before.width() / 2, 12);
            QVERIFY(X11Desktop::moveTo(start));
            QVERIFY(X11Desktop::press());
            QVERIFY(X11Desktop::moveTo(start + QPoint(-50, 30)));
            QVERIFY(X11Desktop::moveTo(start + QPoint(-100, 60)));
            QVERIFY(X11Desktop::release());
            QTRY_COMPARE(X11Desktop::geometry(id), before.translated(-100, 60));
            place = X11Desktop::geometry(id).topLeft();
        }

        QTest::keyClicks(field(window, "Username")->lineEdit(), "demo");
        QTest::keyClicks(field(window, "Password")->lineEdit(), "brightfern-demo");
        QVERIFY(pumpFrames());
        keep(window, "sign-in.png");
        tap(button(window, "Login"));

        // The home screen with the service's servers; it asks for 800 by 600.
        QListView *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (list = findVisible<QListView>(
                 window, [](QListView *l) { return l->model() && l->model()->rowCount() > 1; })),
            10000);
        QTRY_VERIFY(WindowManagerPlugin::recordedOperationNames().contains("setSize"));
        QTRY_COMPARE(window->size(), QSize(800, 600));
        QVERIFY(pumpFrames());
        if (onDesktop()) {
            // The window manager's title bar is back, on the same window in
            // the same place, and it reads the empty title.
            QCOMPARE(X11Desktop::windowOf(window), id);
            QTRY_VERIFY(X11Desktop::frameExtents(id).value_or(QMargins()).top() > 0);
            QVERIFY(X11Desktop::isViewable(id));
            QTRY_COMPARE(X11Desktop::geometry(id), QRect(place, QSize(800, 600)));
            QCOMPARE(X11Desktop::bytes(id, "_NET_WM_NAME"), std::optional<QByteArray>(QByteArray()));
        }
        QCOMPARE(list->model()->index(1, 0).data().toString(), QString("Berlin"));
        tapAt(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
        QTRY_VERIFY(findWidgetByText(window, "203.0.113.12"));

        tap(button(window, "CONNECT"));
        QTRY_VERIFY_WITH_TIMEOUT(button(window, "DISCONNECT"), 10000);
        const QString log = logView(window)->toPlainText();
        QVERIFY2(log.startsWith("\nConnecting to Berlin (203.0.113.12)\n"), qPrintable(log));
        QVERIFY2(log.contains("VPN connected successfully."), qPrintable(log));
        QVERIFY(!log.contains("Error"));
        QCOMPARE(NEVPNManager::sharedManager()->connection()->status(), NEVPNStatusConnected);
        QVERIFY(pumpFrames());
        QTest::qWait(400);  // the log's scroll animation, for the picture
        keep(window, "home-connected.png");

        // Closing asks first; Exit stops the tunnel and the window goes. On a
        // desktop the request comes from the window manager.
        if (onDesktop())
            X11Desktop::askToClose(id);
        else
            window->close();
        ElevatedButton *exit = nullptr;
        QTRY_VERIFY((exit = button(window, "Exit")));
        QVERIFY(window->isVisible());
        QVERIFY(pumpFrames());
        keep(window, "close-prompt.png");
        tap(exit);
        QTRY_VERIFY(!window || !window->isVisible());
        // No window is left, so the delegate's answer ends the application.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
        QTRY_COMPARE(NEVPNManager::sharedManager()->connection()->status(), NEVPNStatusDisconnected);
        QCOMPARE(unhandled, QStringList());

        setUnhandledErrorHandler({});
        NEVPNTesting::reset();
    }
};

QTEST_MAIN(TestProgramEndToEnd)
#include "tst_program_end_to_end.moc"
