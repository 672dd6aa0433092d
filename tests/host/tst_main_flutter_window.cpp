/*
 * Tests the main window on the host. It checks what the initializer sets, the content view that
 * awaking installs, the status and log event channels reached through the engine's application
 * messenger, the service method channel, VPN status notifications, and the whole program started
 * through its main entry with its interface file. RecordingWindow subclasses the window to log the
 * sinks and cancels it gets and the thread status changes arrive on, and passes each call on to
 * the real window. Several tests build an awake window with makeAwakeWindow. Two tests run the
 * real main loop, ended by their own timers or by a guard. After each test, cleanup drains posted
 * events so that calls still queued for a destroyed window are answered before the next test.
 */
#include "app_delegate.h"
#include "main_flutter_window.h"

#include "appkit/application.h"
#include "appkit/dispatch.h"
#include "appkit/interface_file.h"
#include "appkit/notification_center.h"
#include "async/coroutines.h"
#include "async/exception.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "network_extension/ne_vpn_connection.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

// Lets QTest::addColumn and QFETCH carry an NSRect as a column of a data-driven test.
Q_DECLARE_METATYPE(NSRect)

namespace {

// The names these tests address; they have to equal the names the window handles, or the channels
// here meet no handler.
constexpr const char *kServiceChannel = "vor.idevuzezuduzo.rov/ikev2service";
constexpr const char *kStatusChannel = "vor.idevuzezuduzo.rov/ikev2status";
constexpr const char *kLogChannel = "vor.idevuzezuduzo.rov/ikev2log";

// Records what reaches the window's stream-handler and observer operations.
class RecordingWindow : public MainFlutterWindow {
public:
    // Keeps each sink in arrival order before the real window gets the call, so a test can tell by
    // index which channel listened first.
    std::optional<FlutterError> onListenWithArguments(const EncodableValue &arguments,
                                                      FlutterEventSink events) override
    {
        listenSinks.push_back(events);
        return MainFlutterWindow::onListenWithArguments(arguments, events);
    }
    // Counts cancels from either channel and returns the real window's answer unchanged.
    std::optional<FlutterError> onCancelWithArguments(const EncodableValue &arguments) override
    {
        ++cancels;
        return MainFlutterWindow::onCancelWithArguments(arguments);
    }
    // Records the calling thread and bumps the shared counter before the real reaction, so a test
    // sees both the count and where the call ran.
    void vpnStatusDidChange() override
    {
        statusThread = std::this_thread::get_id();
        ++statusChanges;
        MainFlutterWindow::vpnStatusDidChange();
    }

    std::vector<FlutterEventSink> listenSinks;
    int cancels = 0;
    std::thread::id statusThread;
    // Static and atomic: it is shared by every RecordingWindow and may be bumped from a posting
    // thread, so tests compare a difference against a value read beforehand.
    static inline std::atomic<int> statusChanges{0};
};

// Builds a window the way a loaded interface file does, with the initializer followed by
// awakeFromNib. An initialized window alone has no content view controller; awaking installs one.
// qFatal stops the run if the initializer returns another object, because the tests go on using
// the owned pointer.
std::unique_ptr<RecordingWindow> makeAwakeWindow(NSRect rect)
{
    auto window = std::make_unique<RecordingWindow>();
    NSWindow *initialized = window->initWithContentRect(
        rect, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskResizable,
        NSBackingStoreBuffered, false);
    if (initialized != window.get())
        qFatal("initWithContentRect gave another object");
    window->awakeFromNib();
    return window;
}

// Needs an awake window: before awakeFromNib the content view controller is null.
BinaryMessenger *applicationMessenger(MainFlutterWindow *window)
{
    return window->contentViewController()->engine()->applicationMessenger();
}

// Counts the events delivered anywhere in the application.
class EventCounter : public QObject {
public:
    // Returns false, so every event still reaches its receiver; the filter only counts.
    bool eventFilter(QObject *, QEvent *) override
    {
        ++count;
        return false;
    }
    int count = 0;
};

// The real application starts in every window's engine, and a test's window
// goes while its start-up calls are still queued. Delivered now, each gets the
// gone engine's answer (no handler) and every chain waiting on one ends;
// dropped with the queue at exit, they would stay suspended for ever. The
// errors the application reports for them are expected and kept out of the log.
void deliverMessagesInFlight()
{
    EventCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    const UnhandledErrorHandler previous = setUnhandledErrorHandler([](const std::exception_ptr &) {});
    // An answer may send the next call: round after round until none is left.
    for (int round = 0; round < 100; ++round) {
        counter.count = 0;
        QCoreApplication::sendPostedEvents();
        // Deferred deletions are flushed explicitly in each round, so objects that an answer
        // scheduled for deletion go too, and their events count toward the round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (counter.count == 0)
            break;
    }
    // The previous handler and the filter are put back, so errors after cleanup are reported as
    // usual.
    setUnhandledErrorHandler(previous);
    QCoreApplication::instance()->removeEventFilter(&counter);
}

// Starts the program as main does and runs it until the test's own timers end
// it; a test that never does ends with 99.
int runApplicationMain()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    // Builds argv from a writable array ending in nullptr, in the shape a C main receives.
    char name[] = "brightfern";
    char *argv[] = {name, nullptr};
    return NSApplicationMain(1, argv);
}

}  // namespace

class TestMainFlutterWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function, so no test receives a reply meant for a window an earlier
    // test destroyed.
    void cleanup() { deliverMessagesInFlight(); }

    void initializerSetsTheFieldsAndGivesTheWindow()
    {
        MainFlutterWindow window;
        const NSRect rect = NSMakeRect(10, 20, 300, 200);
        // The initializer returns the object itself, and the test compares the result against the
        // window's own address.
        QCOMPARE(window.initWithContentRect(rect, NSWindowStyleMaskTitled, NSBackingStoreBuffered, true),
                 static_cast<NSWindow *>(&window));
        QCOMPARE(window.keychainGroup(), std::string("K4082617WT.vor.idevuzezuduzo.rov.keychain-group"));
        QCOMPARE(window.accountIdentifier(), std::string("VPNCredentials"));
        QCOMPARE(window.serviceIdentifier(), std::string("vor.idevuzezuduzo.rov"));
        QVERIFY(!window.statusEventSink());
        QVERIFY(!window.logEventSink());
        QVERIFY(window.frame() == rect);
        // Before awakeFromNib there is no content view controller and neither sink is set.
        QVERIFY(!window.contentViewController());
    }

    // One size on each side of the view's own size, so the frame has to hold whether the view
    // would grow or shrink it.
    void keepsTheInterfaceFramesAfterTheViewIsInstalled_data()
    {
        QTest::addColumn<NSRect>("rect");
        QTest::newRow("larger than the view") << NSMakeRect(240, 140, 800, 600);
        QTest::newRow("smaller than the view") << NSMakeRect(5, 7, 320, 200);
    }
    void keepsTheInterfaceFramesAfterTheViewIsInstalled()
    {
        QFETCH(NSRect, rect);
        auto window = makeAwakeWindow(rect);
        FlutterViewController *controller = window->contentViewController();
        QVERIFY(controller);
        // The controller's view is embedded in this window, so the view's top-level widget is the
        // window itself.
        QCOMPARE(controller->view()->window(), static_cast<QWidget *>(window.get()));
        QVERIFY(window->frame() == rect);
        window->makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Checked again after the window is shown and exposed, because showing it must not change
        // the frame either.
        QVERIFY(window->frame() == rect);
        // The floating-point size is truncated to int: 800 by 600 gives QSize(800, 600).
        QCOMPARE(controller->view()->size(), QSize(int(rect.size.width), int(rect.size.height)));
    }

    void bothSinksAreEmptyAfterAwaking()
    {
        auto window = makeAwakeWindow(NSMakeRect(0, 0, 400, 300));
        QVERIFY(!window->statusEventSink());
        QVERIFY(!window->logEventSink());
        QVERIFY(window->listenSinks.empty());
    }

    void theEventChannelsReachTheWindowInListeningOrder()
    {
        auto window = makeAwakeWindow(NSMakeRect(0, 0, 400, 300));
        BinaryMessenger *messenger = applicationMessenger(window.get());

        std::vector<EncodableValue> statusEvents, logEvents;
        StreamSubscription status = EventChannel(kStatusChannel, messenger)
                                        .receiveBroadcastStream()
                                        .listen([&](const EncodableValue &v) { statusEvents.push_back(v); });
        // QTRY waits through the event loop, because the listen call reaches the window as a
        // queued message; waiting here also makes sink 0 the status sink.
        QTRY_COMPARE(window->listenSinks.size(), std::size_t(1));
        StreamSubscription log = EventChannel(kLogChannel, messenger)
                                     .receiveBroadcastStream()
                                     .listen([&](const EncodableValue &v) { logEvents.push_back(v); });
        QTRY_COMPARE(window->listenSinks.size(), std::size_t(2));

        // Each sink the window was given feeds the channel that listened.
        window->listenSinks[0](EncodableValue("connected"));
        // Sink 1 is the log sink, because the log channel listened second.
        window->listenSinks[1](EncodableValue("VPN connected successfully."));
        QTRY_COMPARE(statusEvents.size(), std::size_t(1));
        QTRY_COMPARE(logEvents.size(), std::size_t(1));
        QCOMPARE(statusEvents[0], EncodableValue("connected"));
        QCOMPARE(logEvents[0], EncodableValue("VPN connected successfully."));

        // Cancelling log first and waiting for each count shows that each cancel arrives on its
        // own.
        log.cancel();
        QTRY_COMPARE(window->cancels, 1);
        status.cancel();
        QTRY_COMPARE(window->cancels, 2);
    }

    void theServiceChannelAnswersAnUnknownMethodNotImplemented()
    {
        auto window = makeAwakeWindow(NSMakeRect(0, 0, 400, 300));
        MethodChannel channel(kServiceChannel, applicationMessenger(window.get()));
        // The lowercase name differs from the handled method only in case, so the match is
        // case-sensitive. A not-implemented answer surfaces as MissingPluginException through
        // awaitTask.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 awaitTask(channel.invokeMethod("startvpn", EncodableValue("x"))));
    }

    void statusNotificationsReachTheWindowOnThePostingThread()
    {
        auto window = makeAwakeWindow(NSMakeRect(0, 0, 400, 300));
        const int before = RecordingWindow::statusChanges;
        std::thread::id poster;
        std::thread worker([&] {
            poster = std::this_thread::get_id();
            // The notification is posted from a thread other than the test's.
            NSNotificationCenter::defaultCenter()->postNotificationName(NEVPNStatusDidChangeNotification);
        });
        worker.join();
        // After join, the observer has already run on the worker: the count has risen by exactly
        // one and the recorded thread is the poster's.
        QCOMPARE(RecordingWindow::statusChanges - before, 1);
        QCOMPARE(window->statusThread, poster);

        // Once the window is destroyed, a later post must not reach it: the count stays one above
        // its start, so destruction removes the observer.
        window.reset();
        std::thread([] {
            NSNotificationCenter::defaultCenter()->postNotificationName(NEVPNStatusDidChangeNotification);
        }).join();
        QCOMPARE(RecordingWindow::statusChanges - before, 1);
    }

    void theProgramsInterfaceFileStartsTheWindowAndClosingItEnds()
    {
        struct Seen {
            bool found = false;
            NSRect frame;
            QString title;
            bool visible = false;
            bool delegateIsAppDelegate = false;
            NSWindowStyleMask style = 0;
        } seen;
        // Runs once the loop is going, after the launch.
        dispatch_async_main([&seen] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<MainFlutterWindow *>(w)) {
                    seen.found = true;
                    seen.frame = window->frame();
                    seen.title = window->title();
                    seen.visible = window->isVisible();
                    seen.style = window->styleMask();
                    // The delegate is checked by its dynamic type, so the application's delegate
                    // has to be an AppDelegate and not merely set.
                    seen.delegateIsAppDelegate = dynamic_cast<AppDelegate *>(NSApp->delegate()) != nullptr;
                    window->close();
                }
            }
        });
        const int status = runApplicationMain();

        QCOMPARE(status, 0);
        QVERIFY(seen.found);
        QVERIFY(seen.delegateIsAppDelegate);
        // The frame has to equal the content rect that the program's interface file gives its
        // first window.
        QVERIFY(seen.frame == NSInterfaceFile::load(NSMainNibFile).windows.at(0).contentRect);
        QCOMPARE(seen.title, QStringLiteral("Brightfern"));
        QVERIFY(seen.visible);
        QCOMPARE(seen.style, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                 NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable);
    }

    // The window shown at launch goes on screen only when the application
    // shows it: its first exposure is at the sign-in screen's size, with the
    // application's content in it.
    void theLaunchWindowFirstGoesOnScreenFinished()
    {
        struct Seen {
            bool offScreenAtLaunch = false;
            bool exposed = false;
            QSize exposedSize;
            bool hadContent = false;
        } seen;
        QWidget *launched = nullptr;
        dispatch_async_main([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<MainFlutterWindow *>(w)) {
                    launched = window;
                    // At launch the window is visible to Qt but not yet exposed by the platform;
                    // that state is what offScreenAtLaunch records.
                    seen.offScreenAtLaunch = window->isVisible() &&
                                             !(window->windowHandle() && window->windowHandle()->isExposed());
                }
            }
        });
        // A 1 ms poll catches the first exposure. At that moment the size and content are sampled
        // once, the poll stops, and the loop ends 100 ms later with 0.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (!launched || !launched->windowHandle() || !launched->windowHandle()->isExposed())
                return;
            poll.stop();
            seen.exposed = true;
            seen.exposedSize = launched->size();
            auto *controller = static_cast<MainFlutterWindow *>(launched)->contentViewController();
            seen.hadContent = controller && controller->view()->rootWidget();
            QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        });
        poll.start(1);
        const int status = runApplicationMain();

        QCOMPARE(status, 0);
        QVERIFY(seen.offScreenAtLaunch);
        QVERIFY(seen.exposed);
        // 500 by 580 is the size of the sign-in screen, the same rect BridgeFixture gives its
        // window.
        QCOMPARE(seen.exposedSize, QSize(500, 580));
        QVERIFY(seen.hadContent);
    }

    void appDelegateEndsTheApplicationAfterTheLastWindow()
    {
        AppDelegate delegate;
        // Checked on its own with a null sender; this answer lets the launch test's close end the
        // loop.
        QVERIFY(delegate.applicationShouldTerminateAfterLastWindowClosed(nullptr));
    }
};

QTEST_MAIN(TestMainFlutterWindow)
#include "tst_main_flutter_window.moc"
