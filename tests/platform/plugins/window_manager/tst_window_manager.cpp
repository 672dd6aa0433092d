/*
 * Tests that drive a WindowManager (the application's side) against a WindowManagerPlugin (the
 * host's side) over an engine's real channel, acting on a real top-level QWidget that holds the
 * engine's view. Before each test, init builds the engine and window, registers both plugins,
 * finds the host plugin through the view, and awaits the manager's initialisation. It then clears
 * the recorded operations, so each test sees only its own. Tests call manager methods through
 * awaitTask and then check the widget's state, the plugin's getters, listener counts, and the
 * names and arguments recorded as they crossed the channel. cleanup tears everything down in the
 * reverse order.
 */
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "screen_retriever/screen_retriever_plugin.h"
#include "window_manager/window_manager.h"
#include "window_manager/window_manager_plugin.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <memory>

// Lets QTest::addColumn and QFETCH carry EncodableValue, which the malformed-request table needs
// for its raw arguments.
Q_DECLARE_METATYPE(EncodableValue)

// A callback that stays unfinished until released, to show nobody waits for it.
class Gate : public QObject {
    Q_OBJECT
public:
    // Set synchronously when waitForGate starts, before its first suspension.
    bool entered = false;
    // Set only after opened is emitted and the suspended coroutine resumes.
    bool released = false;
signals:
    // Emitting this resumes the coroutine that waitForGate left suspended on it.
    void opened();
};

namespace {

// Counts what reaches the application's side.
class RecordingListener : public WindowListener {
public:
    // Raised once per onWindowClose call; tests compare it with the exact number of close requests
    // each listener should see.
    int closes = 0;
    // Event names in arrival order; tests check for a name or for none at all.
    QStringList events;
    void onWindowClose() override { ++closes; }
    void onWindowEvent(const std::string &eventName) override { events << QString::fromStdString(eventName); }
};

// Runs up to the co_await at once, so entered is true when the caller gets the task back; released
// becomes true only after the gate opens. readyToShowDoesNotWaitForTheCallback relies on this
// split to show that waitUntilReadyToShow returns while this is still suspended.
QCoro::Task<> waitForGate(Gate *gate)
{
    gate->entered = true;
    co_await qCoro(gate, &Gate::opened);
    gate->released = true;
}

}  // namespace

// Both halves over the real channel of an engine, acting on a real top-level
// window that holds the engine's view, as the host's main window does.
class TestWindowManager : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test slot, so each test starts with a new engine, window, plugin and
    // manager.
    void init()
    {
        engine = std::make_unique<FlutterEngine>();
        window = new QWidget;
        // Keeps the widget alive after a close, so tests can still check isVisible;
        // destroyOfAWindowThatDeletesItself turns this back on and watches the QPointer go null.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(window);
        // With no margins the engine's view fills the window's whole content area.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(engine->view());
        window->resize(400, 300);
        ScreenRetrieverPlugin::registerWithRegistrar(engine->registrarForPlugin("ScreenRetrieverPlugin"));
        WindowManagerPlugin::registerWithRegistrar(engine->registrarForPlugin("WindowManagerPlugin"));
        // The host plugin is found through the view. The next check requires that its window is
        // this widget, which holds the view through the layout.
        plugin = WindowManagerPlugin::forView(engine->view());
        QVERIFY(plugin);
        QCOMPARE(plugin->window(), window.data());
        manager = std::make_unique<WindowManager>(engine->applicationMessenger());
        // awaitTask blocks until the task finishes, so the manager is initialised before any test
        // calls it.
        awaitTask(manager->ensureInitialized());
        // Drops whatever set-up sent, so recordedOperationNames starts empty;
        // readyToShowAppliesTheOptionsInOrder and the malformed-request test depend on this.
        WindowManagerPlugin::clearRecordedOperations();
    }

    // Runs after every test, in the reverse order of init: the manager, which uses the engine's
    // messenger, goes first and the engine last.
    void cleanup()
    {
        manager.reset();
        // When the widget has already deleted itself, the QPointer yields null, and deleting null
        // does nothing.
        delete window.data();
        engine.reset();
    }

    // --- size and limits ---

    void setSizeResizesTheWindow()
    {
        // The window is still hidden, yet the size applies at once.
        awaitTask(manager->setSize(QSizeF(500, 580)));
        QCOMPARE(window->size(), QSize(500, 580));
        // getBounds crosses the channel and reports back the same size that was set.
        QCOMPARE(awaitTask(manager->getBounds()).size(), QSizeF(500, 580));
    }

    // The limits hold the user's resizing, not the application's requests.
    // A user's drag is played by resizing the widget directly: Qt keeps it
    // within the widget's limits, as the window system does with its hints.
    void requestedSizeIgnoresTheLimits_data()
    {
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        QTest::addColumn<bool>("resizable");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("userSmallest");  // after dragging down to 1 by 1
        QTest::addColumn<QSize>("userLargest");   // after dragging up to 3000 by 3000
        // Minimum and maximum equal, a window the user cannot resize within its limits.
        const QSize fixed(600, 600);
        QTest::newRow("above maximum") << fixed << fixed << true << QSize(800, 600) << fixed << fixed;
        // With limits of 600 by 600 and a request for 500 by 580, the size is accepted as asked.
        // Dragging down stops at 500 by 580 because the minimum is widened to the requested size,
        // and dragging up stops at the 600 by 600 maximum.
        QTest::newRow("below minimum")
            << fixed << fixed << true << QSize(500, 580) << QSize(500, 580) << fixed;
        // A request for 800 by 200 is wider than the 600 maximum and shorter than the 300 minimum.
        // Shrinking ends at 300 by 200; growing afterwards ends at 600 by 600, because the width
        // has by then come back within the limits.
        QTest::newRow("astride the limits") << QSize(300, 300) << QSize(600, 600) << true << QSize(800, 200)
                                            << QSize(300, 200) << QSize(600, 600);
        QTest::newRow("within limits") << QSize(300, 200) << QSize(1000, 900) << true << QSize(500, 580)
                                       << QSize(300, 200) << QSize(1000, 900);
        // Not resizable, the window is held at the requested size whatever the limits say.
        QTest::newRow("above maximum, not resizable")
            << fixed << fixed << false << QSize(800, 600) << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("within limits, not resizable")
            << QSize(300, 200) << QSize(1000, 900) << false << QSize(500, 580) << QSize(500, 580)
            << QSize(500, 580);
    }
    void requestedSizeIgnoresTheLimits()
    {
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QFETCH(bool, resizable);
        QFETCH(QSize, requested);
        QFETCH(QSize, userSmallest);
        QFETCH(QSize, userLargest);
        // Shown and exposed first, so the limits and the requested size act on a mapped window.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        awaitTask(manager->setMinimumSize(minimum));
        awaitTask(manager->setMaximumSize(maximum));
        awaitTask(manager->setResizable(resizable));
        awaitTask(manager->setSize(requested));
        QCOMPARE(window->size(), requested);

        // The user can bring the size towards the limits, never further out.
        window->resize(1, 1);
        QCOMPARE(window->size(), userSmallest);
        // Resizing the widget directly stands for the user's drag; Qt clamps it to the widget's
        // minimum and maximum.
        window->resize(3000, 3000);
        QCOMPARE(window->size(), userLargest);
        // Once back within the limits, it stays within them.
        window->resize(1, 1);
        // For the "below minimum" row, the growth to 600 by 600 ended the widening, so shrinking
        // again stops at the 600 by 600 minimum. A window that is not resizable stays at the
        // requested size.
        QCOMPARE(window->size(), resizable ? minimum : requested);
    }

    void laterLimitsDoNotSnapTheSizeBack_data()
    {
        QTest::addColumn<bool>("resizable");
        QTest::newRow("resizable") << true;
        QTest::newRow("not resizable") << false;
    }
    // Limits set after a size must not pull the window into them: not while hidden, not when
    // shown, and not when a later maximum of 700 by 700 is narrower than the current 800 by 600.
    void laterLimitsDoNotSnapTheSizeBack()
    {
        QFETCH(bool, resizable);
        awaitTask(manager->setResizable(resizable));
        awaitTask(manager->setSize(QSizeF(500, 580)));
        awaitTask(manager->setMinimumSize(QSizeF(600, 600)));
        awaitTask(manager->setMaximumSize(QSizeF(600, 600)));
        QCOMPARE(window->size(), QSize(500, 580));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(500, 580));
        awaitTask(manager->setSize(QSizeF(800, 600)));
        QCOMPARE(window->size(), QSize(800, 600));
        awaitTask(manager->setMaximumSize(QSizeF(700, 700)));
        QCOMPARE(window->size(), QSize(800, 600));
    }

    // Turning resizing on or off keeps a requested size; on, the user's
    // range is the limits widened to it; off, it is that size alone.
    void resizableAfterARequestedSize_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("minimumWhenOn");
        QTest::addColumn<QSize>("maximumWhenOn");
        QTest::newRow("above maximum") << QSize(800, 600) << QSize(600, 600) << QSize(800, 600);
        QTest::newRow("below minimum") << QSize(500, 580) << QSize(500, 580) << QSize(600, 600);
        QTest::newRow("at the limits") << QSize(600, 600) << QSize(600, 600) << QSize(600, 600);
    }
    // Worked case for "above maximum": with limits of 600 by 600 and a request for 800 by 600,
    // turning resizing off pins both limits to 800 by 600. Turning it on gives a minimum of 600 by
    // 600 and a maximum of 800 by 600, the maximum widened to the request.
    void resizableAfterARequestedSize()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, minimumWhenOn);
        QFETCH(QSize, maximumWhenOn);
        awaitTask(manager->setMinimumSize(QSizeF(600, 600)));
        awaitTask(manager->setMaximumSize(QSizeF(600, 600)));
        awaitTask(manager->setSize(requested));

        awaitTask(manager->setResizable(false));
        QVERIFY(!plugin->isResizable());
        QCOMPARE(window->size(), requested);
        QCOMPARE(window->minimumSize(), requested);
        QCOMPARE(window->maximumSize(), requested);

        // Turning resizing back on must restore the widened limits, not the pinned ones.
        awaitTask(manager->setResizable(true));
        QVERIFY(plugin->isResizable());
        QCOMPARE(window->size(), requested);
        QCOMPARE(window->minimumSize(), minimumWhenOn);
        QCOMPARE(window->maximumSize(), maximumWhenOn);

        awaitTask(manager->setResizable(false));
        QCOMPARE(window->size(), requested);
        QCOMPARE(window->minimumSize(), requested);
        QCOMPARE(window->maximumSize(), requested);
    }

    // The window starts at 400 by 300 from init; turning resizing off pins both limits to that
    // size, and each later setSize moves the pin.
    void notResizableKeepsOneSizeThatRequestsStillChange()
    {
        awaitTask(manager->setMinimumSize(QSizeF(300, 200)));
        awaitTask(manager->setResizable(false));
        QCOMPARE(window->minimumSize(), window->size());
        QCOMPARE(window->maximumSize(), window->size());
        awaitTask(manager->setSize(QSizeF(500, 580)));
        QCOMPARE(window->size(), QSize(500, 580));
        QCOMPARE(window->minimumSize(), QSize(500, 580));
        QCOMPARE(window->maximumSize(), QSize(500, 580));
        // 100 by 100 is below the 300 by 200 minimum and is still accepted while resizing is off.
        awaitTask(manager->setSize(QSizeF(100, 100)));
        QCOMPARE(window->size(), QSize(100, 100));

        awaitTask(manager->setResizable(true));
        // On again, the 300 by 200 minimum is widened down to the requested 100 by 100. No maximum
        // was ever set, so the maximum is Qt's unbounded widget size.
        QCOMPARE(window->minimumSize(), QSize(100, 100));
        QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        // 400 by 300 lies within the limits, so the widening ends and the minimum returns to 300
        // by 200.
        awaitTask(manager->setSize(QSizeF(400, 300)));
        QCOMPARE(window->minimumSize(), QSize(300, 200));
    }

    void animatedSizeAnswersWhenDone()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The second argument asks for animation, the same flag that crosses the channel as
        // "animate". The task ends only when the window has reached the target, so the check below
        // needs no wait.
        awaitTask(manager->setSize(QSizeF(520, 410), true));
        QCOMPARE(window->size(), QSize(520, 410));
    }

    // --- title, style, colour, task bar ---

    void setTitleSetsTheWindowTitle()
    {
        awaitTask(manager->setTitle("Brightfern"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Brightfern"));
        awaitTask(manager->setTitle(""));
        QCOMPARE(window->windowTitle(), QString());
    }

    void hiddenTitleBarIsFramelessWithOurButtons()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Qt hides a widget whose window flags change; the geometry and visibility checks below
        // confirm that the window comes back where it was and shown.
        const QRect geometry = window->geometry();

        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), geometry);
        QWidget *buttons = plugin->windowButtons();
        QVERIFY(buttons && buttons->isVisible());
        QCOMPARE(buttons->parentWidget(), window.data());
        // The plugin's own buttons sit within the top-left 80 by 32 corner of the window.
        QVERIFY(QRect(0, 0, 80, 32).contains(buttons->geometry()));
        // The buttons are found by object name, which other tests use to click them.
        for (const char *name : {"closeButton", "minimizeButton", "maximizeButton"})
            QVERIFY(buttons->findChild<QAbstractButton *>(name));

        // Back to a normal title bar: the frame and its close button return, and our buttons hide.
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::normal, true));
        QVERIFY(!window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!buttons->isVisible());
        QVERIFY(window->isVisible());

        // A hidden title bar without window buttons is frameless with no buttons of ours shown.
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, false));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!buttons->isVisible());
    }

    void ourButtonsStayAboveNewContent()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A new child that covers the whole window is stacked above older children, so this checks
        // that the plugin keeps its buttons above it.
        auto *content = new QWidget(window);
        // The point 16,14 lies within the content's area; QTRY allows the buttons to be raised
        // after the content has shown.
        content->setGeometry(window->rect());
        content->show();
        // The close button at the top-left is what a click there reaches.
        QTRY_COMPARE(window->childAt(QPoint(16, 14)),
                     plugin->windowButtons()->findChild<QWidget *>("closeButton"));
    }

    void ourMinimiseAndMaximiseButtonsActOnTheWindow()
    {
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Clicking the widget directly, so the button's own handling is what changes the window's
        // state.
        QTest::mouseClick(plugin->windowButtons()->findChild<QAbstractButton *>("maximizeButton"),
                          Qt::LeftButton);
        QVERIFY(awaitTask(manager->isMaximized()));
        QTest::mouseClick(plugin->windowButtons()->findChild<QAbstractButton *>("minimizeButton"),
                          Qt::LeftButton);
        QVERIFY(awaitTask(manager->isMinimized()));
    }

    void transparentBackgroundMakesTheWindowTranslucent()
    {
        // A fully transparent colour must turn on the translucent background attribute and be
        // reported back by the plugin.
        awaitTask(manager->setBackgroundColor(QColor::fromRgba(0x00000000)));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window->palette().color(QPalette::Window), QColor::fromRgba(0x00000000));
        QCOMPARE(plugin->backgroundColor(), QColor::fromRgba(0x00000000));

        // A fully opaque colour turns the attribute off again.
        awaitTask(manager->setBackgroundColor(QColor::fromRgba(0xFF009FE3)));
        QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window->palette().color(QPalette::Window), QColor::fromRgba(0xFF009FE3));
    }

    void skipTaskbarMakesAToolWindow()
    {
        // Skipping the task bar is done by making the widget a Qt::Tool window; turning it off
        // restores Qt::Window.
        awaitTask(manager->setSkipTaskbar(true));
        QCOMPARE(window->windowType(), Qt::Tool);
        QVERIFY(plugin->isSkipTaskbar());
        awaitTask(manager->setSkipTaskbar(false));
        QCOMPARE(window->windowType(), Qt::Window);
    }

    // --- states ---

    void statesAreReportedAndUndone_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("minimised") << int(Qt::WindowMinimized);
    }
    // The state is set through Qt, as a user or the window manager would do it; the manager must
    // report it, and the matching call must undo it.
    void statesAreReportedAndUndone()
    {
        QFETCH(int, state);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setWindowState(Qt::WindowState(state));

        // Each branch returns the bool answer of the query that matches the row's state.
        const auto query = [&] {
            if (state == Qt::WindowFullScreen)
                return awaitTask(manager->isFullScreen());
            if (state == Qt::WindowMaximized)
                return awaitTask(manager->isMaximized());
            return awaitTask(manager->isMinimized());
        };
        QVERIFY(query());
        if (state == Qt::WindowFullScreen)
            awaitTask(manager->setFullScreen(false));
        else if (state == Qt::WindowMaximized)
            awaitTask(manager->unmaximize());
        else
            awaitTask(manager->restore());
        // After the undo the state is gone entirely and the window stays visible, a minimised one
        // included.
        QVERIFY(!query());
        QCOMPARE(window->windowState(), Qt::WindowNoState);
        QVERIFY(window->isVisible());
    }

    void fullScreenOffLeavesAHiddenWindowHidden()
    {
        // Turning full screen off on a window that was never full screen comes first, then full
        // screen on while hidden.
        awaitTask(manager->setFullScreen(false));
        awaitTask(manager->setFullScreen(true));
        QVERIFY(window->windowState().testFlag(Qt::WindowFullScreen));
        awaitTask(manager->setFullScreen(false));
        // Turning full screen off must not show a window that was never shown.
        QVERIFY(!window->isVisible());
    }

    void centerPlacesTheWindowInTheScreensMiddle()
    {
        awaitTask(manager->setSize(QSizeF(500, 580)));
        awaitTask(manager->center());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        QCOMPARE(frame.size(), QSize(500, 580));
        // Allows one pixel, because an odd difference between the area and the frame cannot be
        // split evenly.
        QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(frame.center().y() - area.center().y()) <= 1);
    }

    void showActivatesAndFocusFocuses()
    {
        QVERIFY(!window->isVisible());
        awaitTask(manager->show());
        QVERIFY(window->isVisible());
        // Activation comes from the window system asynchronously, hence QTRY.
        QTRY_VERIFY(window->isActiveWindow());

        // A second top-level widget takes activation away, so focus must bring it back; it is
        // destroyed when the test returns.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        awaitTask(manager->focus());
        QTRY_VERIFY(window->isActiveWindow());
    }

    // A window shown off screen (held at launch until the application shows
    // it) goes on screen at the show request, painted, and stays shown.
    void showPutsAWindowHeldOffScreenOnScreen()
    {
        // Shown but kept off screen with painting off.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->setUpdatesEnabled(false);
        window->show();
        QVERIFY(window->isVisible());
        // The short wait lets any exposure arrive before checking that there was none.
        QTest::qWait(50);
        QVERIFY(!window->windowHandle()->isExposed());
        // show must clear both the off-screen attribute and the disabled updates, and the window
        // must then be exposed.
        awaitTask(manager->show());
        QVERIFY(!window->testAttribute(Qt::WA_DontShowOnScreen));
        QVERIFY(window->updatesEnabled());
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // --- closing ---

    void closeRequestReachesTheListenersAndTheWindowStays_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close()") << "close";
        QTest::newRow("close event") << "event";
        QTest::newRow("window manager") << "windowHandle";
        QTest::newRow("our close button") << "button";
    }
    // Each row sends the close request by a different path; with prevent close on, each listener
    // must be told exactly once and the window must stay.
    void closeRequestReachesTheListenersAndTheWindowStays()
    {
        QFETCH(QString, how);
        RecordingListener first;
        RecordingListener second;
        manager->addListener(&first);
        manager->addListener(&second);
        // The hidden title bar provides our close button for the "button" row.
        awaitTask(manager->setTitleBarStyle(TitleBarStyle::hidden, true));
        awaitTask(manager->show());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        awaitTask(manager->setPreventClose(true));
        QVERIFY(awaitTask(manager->isPreventClose()));

        if (how == "close") {
            // QWidget::close returns false when the close is refused.
            QVERIFY(!window->close());
        } else if (how == "event") {
            // A QCloseEvent starts accepted, so an unaccepted event afterwards means the handler
            // ignored it.
            QCloseEvent event;
            QApplication::sendEvent(window, &event);
            QVERIFY(!event.isAccepted());
        } else if (how == "windowHandle") {
            // Closing the QWindow takes the path a window manager's close request takes.
            QVERIFY(!window->windowHandle()->close());
        } else {
            QTest::mouseClick(plugin->windowButtons()->findChild<QAbstractButton *>("closeButton"),
                              Qt::LeftButton);
        }

        // Listeners are told across the channel asynchronously, hence QTRY.
        QTRY_COMPARE(first.closes, 1);
        QTRY_COMPARE(second.closes, 1);
        QVERIFY(window->isVisible());
        QVERIFY(plugin->isPreventClose());
        manager->removeListener(&first);
        manager->removeListener(&second);
    }

    void withoutPreventCloseTheWindowCloses()
    {
        RecordingListener listener;
        manager->addListener(&listener);
        awaitTask(manager->show());
        // Without prevent close the window does close, and the listener is still told once.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QTRY_COMPARE(listener.closes, 1);
        manager->removeListener(&listener);
    }

    void destroyClosesDespitePreventClose()
    {
        RecordingListener listener;
        manager->addListener(&listener);
        awaitTask(manager->show());
        awaitTask(manager->setPreventClose(true));
        // destroy hides the window even though prevent close is on.
        awaitTask(manager->destroy());
        QVERIFY(!window->isVisible());
        // A destroy is no close request: nobody is asked. (The round trip
        // lets any event sent before it arrive first.)
        awaitTask(manager->isPreventClose());
        QCOMPARE(listener.closes, 0);
        manager->removeListener(&listener);
    }

    void destroyOfAWindowThatDeletesItself()
    {
        // With WA_DeleteOnClose, destroy deletes the widget, and the QPointer then reads null.
        window->setAttribute(Qt::WA_DeleteOnClose);
        awaitTask(manager->show());
        awaitTask(manager->setPreventClose(true));
        awaitTask(manager->destroy());
        QTRY_VERIFY(window.isNull());
        // Once the window is gone, the host refuses requests with a PlatformException.
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(manager->show()));
    }

    // --- events ---

    void windowEventsReachTheListeners()
    {
        RecordingListener listener;
        manager->addListener(&listener);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Each change done through Qt must reach the listener under its event name.
        window->resize(450, 350);
        QTRY_VERIFY(listener.events.contains("resize"));
        window->setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY(listener.events.contains("maximize"));
        window->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(listener.events.contains("unmaximize"));

        manager->removeListener(&listener);
        listener.events.clear();
        window->resize(460, 360);
        // After removal no event may reach the listener; the round trip makes sure any event sent
        // earlier has arrived.
        awaitTask(manager->isMaximized());  // a round trip: any event sent before it has arrived
        QVERIFY(listener.events.isEmpty());
    }

    void listenerMayRemoveItselfWhileBeingTold()
    {
        // Removes itself from within onWindowClose, while the manager is telling its listeners.
        struct OneShot : RecordingListener {
            WindowManager *manager = nullptr;
            void onWindowClose() override
            {
                RecordingListener::onWindowClose();
                manager->removeListener(this);
            }
        };
        OneShot once;
        once.manager = manager.get();
        RecordingListener steady;
        manager->addListener(&once);
        manager->addListener(&steady);
        awaitTask(manager->setPreventClose(true));
        // Refused because prevent close is on, so each close is one round of onWindowClose.
        window->close();
        QTRY_COMPARE(steady.closes, 1);
        window->close();
        QTRY_COMPARE(steady.closes, 2);
        // once saw only the first round, and its removal during that round did not stop steady
        // from being told in either round.
        QCOMPARE(once.closes, 1);
        manager->removeListener(&steady);
    }

    // --- start-up sequence ---

    void readyToShowAppliesTheOptionsInOrder_data()
    {
        QTest::addColumn<int>("startState");
        QTest::addColumn<QStringList>("undo");
        QTest::newRow("normal") << int(Qt::WindowNoState) << QStringList{};
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << QStringList{"setFullScreen"};
        QTest::newRow("maximised") << int(Qt::WindowMaximized) << QStringList{"unmaximize"};
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << QStringList{"restore"};
    }
    void readyToShowAppliesTheOptionsInOrder()
    {
        QFETCH(int, startState);
        QFETCH(QStringList, undo);
        // The start state is set through Qt, and the record is cleared so only the sequence's own
        // calls appear.
        window->setWindowState(Qt::WindowState(startState));
        WindowManagerPlugin::clearRecordedOperations();

        WindowOptions options;
        options.size = QSizeF(500, 580);
        options.center = true;
        options.minimumSize = QSizeF(600, 600);
        options.maximumSize = QSizeF(600, 600);
        options.backgroundColor = QColor::fromRgba(0x00000000);
        options.skipTaskbar = false;
        options.titleBarStyle = TitleBarStyle::hidden;
        options.windowButtonVisibility = true;
        options.title = QString();
        bool called = false;
        WindowManager *wm = manager.get();
        // The callback runs after the options are applied; its later steps may finish after
        // awaitTask returns, hence the QTRY on prevent close.
        awaitTask(manager->waitUntilReadyToShow(options, [wm, &called]() -> QCoro::Task<> {
            called = true;
            co_await wm->show();
            co_await wm->focus();
            co_await wm->setPreventClose(true);
        }));
        QVERIFY(called);
        QTRY_VERIFY(plugin->isPreventClose());

        // After the title bar style, each state is queried and undone only if the window starts in
        // it. For a maximised start this gives isFullScreen, isMaximized, unmaximize, isMinimized,
        // then the options, then the callback's calls.
        QStringList expected{"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen"};
        if (startState == Qt::WindowFullScreen)
            expected << undo;
        expected << "isMaximized";
        if (startState == Qt::WindowMaximized)
            expected << undo;
        expected << "isMinimized";
        if (startState == Qt::WindowMinimized)
            expected << undo;
        expected << QStringList{
            "setSize",        "center",   "setMinimumSize", "setMaximumSize", "setBackgroundColor",
            "setSkipTaskbar", "setTitle", "show",           "focus",          "setPreventClose"};
        QCOMPARE(WindowManagerPlugin::recordedOperationNames(), expected);

        // The values as they crossed the channel.
        const std::vector<WindowOperation> operations = WindowManagerPlugin::recordedOperations();
        // The arguments of the first recorded call with the given method name, or an empty value
        // when there is none.
        const auto arguments = [&](const char *method) {
            for (const WindowOperation &operation : operations)
                if (operation.method == method)
                    return operation.arguments;
            return EncodableValue();
        };
        QCOMPARE(arguments("setTitleBarStyle"),
                 EncodableValue(EncodableMap{{"titleBarStyle", "hidden"}, {"windowButtonVisibility", true}}));
        QCOMPARE(arguments("setSize"),
                 EncodableValue(EncodableMap{{"width", 500.0}, {"height", 580.0}, {"animate", false}}));
        // The fully transparent colour crosses the channel as the 32-bit integer 0.
        QCOMPARE(arguments("setBackgroundColor"), EncodableValue(EncodableMap{{"color", int32_t(0)}}));
        // A null title crosses the channel as an empty string.
        QCOMPARE(arguments("setTitle"), EncodableValue(EncodableMap{{"title", ""}}));

        // And what the window became.
        QCOMPARE(window->windowState(), Qt::WindowNoState);
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        // The limits come after the size and leave it as it was asked for.
        QCOMPARE(window->size(), QSize(500, 580));
        // The requested 500 by 580 lies below the 600 by 600 minimum, so the minimum is widened
        // down to it while the maximum stays 600 by 600.
        QCOMPARE(window->minimumSize(), QSize(500, 580));
        QCOMPARE(window->maximumSize(), QSize(600, 600));
        QCOMPARE(window->windowTitle(), QString());
    }

    void readyToShowDoesNotWaitForTheCallback()
    {
        Gate gate;
        // The callback's task is still suspended on the gate when waitUntilReadyToShow finishes,
        // which shows that the sequence does not wait for it.
        awaitTask(manager->waitUntilReadyToShow({}, [&gate]() { return waitForGate(&gate); }));
        QVERIFY(gate.entered);
        QVERIFY(!gate.released);
        emit gate.opened();
        QTRY_VERIFY(gate.released);
    }

    void aFailedStepEndsTheSequenceBeforeTheCallback()
    {
        WindowOptions options;
        // The host refuses a negative width, so setSize fails, the sequence stops, and neither
        // setTitle nor the callback runs.
        options.size = QSizeF(-1, 580);  // refused by the host
        options.title = QString("never");
        bool called = false;
        QVERIFY_THROWS_EXCEPTION(
            PlatformException, awaitTask(manager->waitUntilReadyToShow(options, [&called]() -> QCoro::Task<> {
                called = true;
                co_return;
            })));
        QVERIFY(!called);
        QVERIFY(!WindowManagerPlugin::recordedOperationNames().contains("setTitle"));
        QVERIFY(window->windowTitle() != QStringLiteral("never"));
    }

    // --- hostile requests ---

    void malformedRequestsAreRefusedAndChangeNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::newRow("size not a number")
            << "setSize" << EncodableValue(EncodableMap{{"width", "wide"}, {"height", 5.0}});
        QTest::newRow("size missing") << "setSize" << EncodableValue(EncodableMap{{"width", 5.0}});
        QTest::newRow("size negative")
            << "setSize" << EncodableValue(EncodableMap{{"width", -5.0}, {"height", 5.0}});
        QTest::newRow("size huge") << "setSize"
                                   << EncodableValue(EncodableMap{{"width", 1e12}, {"height", 5.0}});
        QTest::newRow("size NaN") << "setMinimumSize"
                                  << EncodableValue(EncodableMap{{"width", NAN}, {"height", 5.0}});
        QTest::newRow("arguments a list") << "setTitle" << EncodableValue(EncodableList{"title"});
        QTest::newRow("title a number") << "setTitle" << EncodableValue(EncodableMap{{"title", 5}});
        // 2 to the power 40 does not fit in the 32-bit integer that colours use on the channel.
        QTest::newRow("colour too large")
            << "setBackgroundColor" << EncodableValue(EncodableMap{{"color", int64_t(1) << 40}});
        QTest::newRow("style unknown")
            << "setTitleBarStyle" << EncodableValue(EncodableMap{{"titleBarStyle", "rounded"}});
        QTest::newRow("flag a text") << "setPreventClose"
                                     << EncodableValue(EncodableMap{{"isPreventClose", "yes"}});
        // center sent with no arguments at all.
        QTest::newRow("centre without area") << "center" << EncodableValue();
    }
    // Each malformed request must fail with INVALID_ARGUMENTS and a message beginning with the
    // method name and ": ", and must change nothing about the window or the plugin.
    void malformedRequestsAreRefusedAndChangeNothing()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        const QRect geometry = window->geometry();
        const QString title = window->windowTitle();
        const Qt::WindowFlags flags = window->windowFlags();
        // A raw channel sends arguments that the manager's typed calls could never build.
        MethodChannel channel(WindowManagerPlugin::kChannelName, engine->applicationMessenger());
        try {
            awaitTask(channel.invokeMethod(method.toStdString(), arguments));
            // Reached only if the host accepted the request.
            QFAIL("accepted");
        } catch (const PlatformException &error) {
            QCOMPARE(error.code(), std::string("INVALID_ARGUMENTS"));
            // rfind at position 0 returns 0 only when the message starts with the prefix.
            QVERIFY(error.message() && error.message()->rfind(method.toStdString() + ": ", 0) == 0);
        }
        QCOMPARE(window->geometry(), geometry);
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->windowFlags(), flags);
        QVERIFY(!plugin->isPreventClose());
        // A refused request must leave no recorded operation behind.
        QVERIFY(WindowManagerPlugin::recordedOperations().empty());
    }

    void unknownMethodIsNotImplemented()
    {
        MethodChannel channel(WindowManagerPlugin::kChannelName, engine->applicationMessenger());
        // An unknown method gets MissingPluginException rather than INVALID_ARGUMENTS.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, awaitTask(channel.invokeMethod("setAlwaysOnTop")));
    }

private:
    std::unique_ptr<FlutterEngine> engine;
    // A QPointer, so tests and cleanup see when the widget has deleted itself.
    QPointer<QWidget> window;
    // Found in init through the view; not owned here.
    WindowManagerPlugin *plugin = nullptr;
    // Created after the engine and reset first in cleanup.
    std::unique_ptr<WindowManager> manager;
};

// Creates the application object and runs each test slot, with init before it and cleanup after
// it.
QTEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
