// The window manager's host half on a real X server under a real window
// manager (scripts/test-session starts openbox), acting on a window made as
// the host makes its main window: an NSWindow with a title bar, close,
// minimise and resize. What is checked is what the window manager sees and
// does: the decoration hints, the frame it draws, the title it reads, the
// window's state after real clicks, its place after a real drag.

#include "appkit/window.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/flutter_engine.h"
#include "screen_retriever/screen_retriever_plugin.h"
#include "window_manager/window_manager.h"
#include "window_manager/window_manager_plugin.h"
#include "x11_testing/x11_desktop.h"

#include <QAbstractButton>
#include <QLayout>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

class CloseListener : public WindowListener {
public:
    int closes = 0;
    void onWindowClose() override { ++closes; }
};

constexpr uint32_t kIconic = 3;

}  // namespace

class TestWindowManagerX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString reason = X11Desktop::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void init()
    {
        engine = std::make_unique<FlutterEngine>();
        window = new NSWindow;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->initWithContentRect(NSMakeRect(200, 150, 500, 400),
                                    NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                        NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable,
                                    NSBackingStoreBuffered, false);
        window->layout()->addWidget(engine->view());
        ScreenRetrieverPlugin::registerWithRegistrar(engine->registrarForPlugin("ScreenRetrieverPlugin"));
        WindowManagerPlugin::registerWithRegistrar(engine->registrarForPlugin("WindowManagerPlugin"));
        plugin = WindowManagerPlugin::forView(engine->view());
        QVERIFY(plugin);
        manager = std::make_unique<WindowManager>(engine->applicationMessenger());
        awaitTask(manager->ensureInitialized());
        manager->addListener(&listener);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        id = X11Desktop::windowOf(window);
        QVERIFY(id);
        // The window manager has taken the window in and framed it.
        QTRY_VERIFY(X11Desktop::frameExtents(id).has_value());
        QTRY_VERIFY(X11Desktop::frameExtents(id)->top() > 0);
    }

    void cleanup()
    {
        if (manager)
            manager->removeListener(&listener);
        manager.reset();
        delete window.data();
        engine.reset();
        listener = {};
    }

    // Hidden: no frame, no title bar, our buttons. Normal: the window
    // manager's title bar again. The same X window stays mapped in its place
    // throughout: the window manager never sees a second window.
    void titleBarStyleReachesTheWindowManager()
    {
        const QRect before = X11Desktop::geometry(id);

        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
        QCOMPARE(X11Desktop::motifDecorations(id), std::optional<uint32_t>(0));
        QCOMPARE(X11Desktop::windowOf(window), id);
        QVERIFY(X11Desktop::isViewable(id));
        QTRY_COMPARE(X11Desktop::geometry(id), before);
        QVERIFY(plugin->windowButtons()->isVisible());

        awaitTask(manager->setTitleBarStyle(TitleBarStyle::normal, true));
        QTRY_VERIFY(X11Desktop::frameExtents(id)->top() > 0);
        const uint32_t titleDecoration = 1u << 3;
        QVERIFY(X11Desktop::motifDecorations(id).value_or(~0u) & titleDecoration);
        QCOMPARE(X11Desktop::windowOf(window), id);
        QVERIFY(X11Desktop::isViewable(id));
        QTRY_COMPARE(X11Desktop::geometry(id), before);
        QVERIFY(!plugin->windowButtons()->isVisible());
    }

    // What the application sets is what the window manager reads, the empty
    // title included (Qt alone would put the program's name there).
    void theTitleIsTheOneSet_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << QString();
        QTest::newRow("text") << QStringLiteral("Brightfern – Zürich");
    }
    void theTitleIsTheOneSet()
    {
        QFETCH(QString, title);
        awaitTask(manager->setTitle("something else"));
        awaitTask(manager->setTitle(title));
        QTRY_COMPARE(X11Desktop::bytes(id, "_NET_WM_NAME").value_or("unset"), title.toUtf8());

        // The title survives the title bar's coming and going.
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::normal, true));
        QTRY_COMPARE(X11Desktop::bytes(id, "_NET_WM_NAME").value_or("unset"), title.toUtf8());
    }

    // Our close button asks, like any close request: with prevent-close on,
    // the listeners hear of it and the window stays.
    void ourCloseButtonSendsACloseRequest()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        awaitTask(manager->setPreventClose(true));
        QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
        QVERIFY(X11Desktop::clickAt(centreOf("closeButton")));
        QTRY_COMPARE(listener.closes, 1);
        QVERIFY(window->isVisible());
        QVERIFY(X11Desktop::isViewable(id));
    }

    void ourMinimiseButtonIconifiesTheWindow()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
        QVERIFY(X11Desktop::clickAt(centreOf("minimizeButton")));
        QTRY_COMPARE(X11Desktop::wmState(id), kIconic);
        QVERIFY(awaitTask(manager->isMinimized()));
        awaitTask(manager->restore());
        QTRY_COMPARE(X11Desktop::wmState(id), 1u);
    }

    // The third button zooms a window the user may resize, and does nothing
    // to one that may not be resized.
    void ourZoomButtonMaximisesOnlyAResizableWindow()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        awaitTask(manager->setResizable(false));
        QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
        QVERIFY(X11Desktop::clickAt(centreOf("maximizeButton")));
        QTest::qWait(200);
        QVERIFY(!X11Desktop::atomNames(id, "_NET_WM_STATE").contains("_NET_WM_STATE_MAXIMIZED_VERT"));

        awaitTask(manager->setResizable(true));
        QVERIFY(X11Desktop::clickAt(centreOf("maximizeButton")));
        QTRY_VERIFY(X11Desktop::atomNames(id, "_NET_WM_STATE").contains("_NET_WM_STATE_MAXIMIZED_VERT"));
        QVERIFY(awaitTask(manager->isMaximized()));
        QVERIFY(X11Desktop::clickAt(centreOf("maximizeButton")));
        QTRY_VERIFY(!X11Desktop::atomNames(id, "_NET_WM_STATE").contains("_NET_WM_STATE_MAXIMIZED_VERT"));
    }

    // A drag on the empty strip at the top moves the window by as much as the
    // pointer moved; lower down, a drag does not.
    void aDragOnTheTopStripMovesTheWindow()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        QTRY_COMPARE(X11Desktop::frameExtents(id), std::optional<QMargins>(QMargins()));
        const QRect before = X11Desktop::geometry(id);
        const QPoint start = before.topLeft() + QPoint(before.width() / 2, 10);
        const QPoint delta(-120, 70);
        QVERIFY(X11Desktop::moveTo(start));
        QVERIFY(X11Desktop::press());
        QVERIFY(X11Desktop::moveTo(start + delta / 2));
        QVERIFY(X11Desktop::moveTo(start + delta));
        QVERIFY(X11Desktop::release());
        QTRY_COMPARE(X11Desktop::geometry(id), before.translated(delta));
        QTRY_COMPARE(window->geometry(), before.translated(delta));

        const QRect moved = X11Desktop::geometry(id);
        const QPoint middle = moved.center();
        QVERIFY(X11Desktop::moveTo(middle));
        QVERIFY(X11Desktop::press());
        QVERIFY(X11Desktop::moveTo(middle + delta));
        QVERIFY(X11Desktop::release());
        QTest::qWait(200);
        QCOMPARE(X11Desktop::geometry(id), moved);
    }

private:
    QPoint centreOf(const char *button) const
    {
        auto *widget = plugin->windowButtons()->findChild<QAbstractButton *>(button);
        return widget->mapToGlobal(widget->rect().center());
    }

    std::unique_ptr<FlutterEngine> engine;
    QPointer<NSWindow> window;
    WindowManagerPlugin *plugin = nullptr;
    std::unique_ptr<WindowManager> manager;
    CloseListener listener;
    uint32_t id = 0;
};

QTEST_MAIN(TestWindowManagerX11)
#include "tst_window_manager_x11.moc"
