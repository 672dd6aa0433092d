/*
 * Tests an application layer that reads a JSON interface file, builds its delegate and windows
 * from registered class names, and runs the application loop until it terminates.
 * NSInterfaceFile::parse and load turn text into a description or throw NSInterfaceFileError with
 * a reason, NSInterfaceObjects::instantiate makes the objects from that description, and
 * NSApplicationMain does both and then runs the loop. The test classes keep counters in static
 * fields because their objects are made by name inside that code, and init resets them before each
 * test. Window actions are scheduled from awakeFromNib through dispatch_async_main so that they
 * run once the loop is going.
 */
#include "appkit/application.h"
#include "appkit/class_registry.h"
#include "appkit/dispatch.h"
#include "appkit/interface_file.h"
#include "appkit/notification_center.h"
#include "appkit/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// Made by name from the interface files; counts how often it is constructed, initialized and
// awakened.
class TestWindow : public NSWindow {
public:
    TestWindow() { ++made; }
    NSWindow *initWithContentRect(NSRect rect, NSWindowStyleMask style, NSBackingStoreType backing,
                                  bool defer) override
    {
        ++initialized;
        return NSWindow::initWithContentRect(rect, style, backing, defer);
    }
    void awakeFromNib() override
    {
        ++awakened;
        // Records visibility at awake time; the instantiate test expects false here and true
        // afterwards, so showing comes after awakeFromNib.
        visibleWhenAwakened = isVisible();
        NSWindow::awakeFromNib();
        // onAwake lets a test reach the window, which is made inside NSApplicationMain where the
        // test has no other handle on it.
        if (onAwake)
            onAwake(this);
    }

    static inline int made = 0;
    static inline int initialized = 0;
    static inline int awakened = 0;
    static inline bool visibleWhenAwakened = false;
    static inline std::function<void(TestWindow *)> onAwake;

    // The statics outlive each test function, so init calls this to keep counts from an earlier
    // test from adding up.
    static void reset()
    {
        made = initialized = awakened = 0;
        visibleWhenAwakened = false;
        onAwake = {};
    }
};

class AnsweringDelegate : public NSApplicationDelegate {
public:
    // Counts calls and records the sender, then returns the static answer, which is true unless a
    // test sets it false.
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication *sender) override
    {
        ++asked;
        askedWith = sender;
        return answer;
    }
    static inline int asked = 0;
    static inline NSApplication *askedWith = nullptr;
    static inline bool answer = true;
};

// Overrides nothing, so it gives no answer of its own to the last-window question.
class PlainDelegate : public NSApplicationDelegate {};

// Registering by name lets the interface files name these classes in "class" and "delegate".
NS_REGISTER_CLASS(TestWindow);
NS_REGISTER_CLASS(AnsweringDelegate);
NS_REGISTER_CLASS(PlainDelegate);

class TerminationObserver : public QObject {
public:
    // Counts will-terminate notifications delivered to it.
    void willTerminate() { ++count; }
    int count = 0;
};

// Like the window-management plugin's prevent-close: refuses every close.
class RefuseClose : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Ignoring the event marks the close as refused, and returning true keeps it from reaching
        // the window; every other event passes on.
        if (event->type() == QEvent::Close) {
            ++refused;
            event->ignore();
            return true;
        }
        return false;
    }
    int refused = 0;
};

// Builds a file with one visible, titled and closable 320 by 240 window at (30, 40); the window
// class defaults to TestWindow.
QByteArray windowFile(const char *delegate, const char *windowClass = "TestWindow")
{
    return QStringLiteral(R"({"delegate": "%1", "windows": [{"class": "%2", "title": "Test",
        "contentRect": {"x": 30, "y": 40, "width": 320, "height": 240},
        "styleMask": ["titled", "closable"], "visibleAtLaunch": true}]})")
        .arg(QLatin1String(delegate), QLatin1String(windowClass))
        .toUtf8();
}

}  // namespace

class TestApplication : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    int fileCount_ = 0;

    QString writeFile(const QByteArray &content)
    {
        // The counter gives each call a new name in the temporary directory, interface1.json,
        // interface2.json and so on.
        const QString path = dir_.filePath(QStringLiteral("interface%1.json").arg(++fileCount_));
        QFile f(path);
        // A short write counts as a failure too, so a truncated file is never read.
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Runs NSApplicationMain on a file; a guard ends a loop that would never end.
    int runMain(const QByteArray &content, int *guardHit = nullptr)
    {
        // The single-shot guard fires after 10 seconds, marks the run as hit and exits the loop
        // with 99; it is destroyed when runMain returns, so it cannot fire later.
        QTimer guard;
        guard.setSingleShot(true);
        bool hit = false;
        connect(&guard, &QTimer::timeout, [&] {
            hit = true;
            QCoreApplication::exit(99);
        });
        guard.start(10000);
        // argv is writable and null-terminated, with argc 1 for the single name.
        char name[] = "test";
        char *argv[] = {name, nullptr};
        const int status = NSApplicationMain(1, argv, writeFile(content));
        if (guardHit)
            *guardHit = hit;
        return status;
    }

private slots:
    void init()
    {
        TestWindow::reset();
        AnsweringDelegate::asked = 0;
        AnsweringDelegate::askedWith = nullptr;
        AnsweringDelegate::answer = true;
    }

    void parsesAFullWindow()
    {
        // The y of 140.4 checks that fractions survive, and the four style names OR together into
        // a single mask.
        const NSInterfaceFile file = NSInterfaceFile::parse(R"({
            "delegate": "AppDelegate",
            "windows": [{"class": "MainFlutterWindow", "title": "Brightfern",
                         "contentRect": {"x": 240, "y": 140.4, "width": 800, "height": 600},
                         "styleMask": ["titled", "closable", "miniaturizable", "resizable"],
                         "backing": "retained", "defer": false, "visibleAtLaunch": false}]})");
        QCOMPARE(file.delegateClass, std::string("AppDelegate"));
        QCOMPARE(file.windows.size(), std::size_t(1));
        const NSInterfaceWindow &w = file.windows[0];
        QCOMPARE(w.className, std::string("MainFlutterWindow"));
        QCOMPARE(w.title, QStringLiteral("Brightfern"));
        QVERIFY(w.contentRect == NSMakeRect(240, 140.4, 800, 600));
        QCOMPARE(w.styleMask, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                  NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable);
        QCOMPARE(w.backing, NSBackingStoreRetained);
        QCOMPARE(w.defer, false);
        QCOMPARE(w.visibleAtLaunch, false);
    }

    void parseRejectsBadFiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        // rect is a valid content rectangle, so each row that uses it fails only on the key it
        // tests; each row's reason must appear in the error message.
        const QByteArray rect = R"("contentRect": {"x": 0, "y": 0, "width": 10, "height": 10})";
        QTest::newRow("not json") << QByteArray("{\"delegate\": ") << "not valid JSON";
        QTest::newRow("empty") << QByteArray() << "not valid JSON";
        QTest::newRow("top level list") << QByteArray("[]") << "top level";
        QTest::newRow("unknown top key") << QByteArray(R"({"delegat": "A"})") << "unknown key \"delegat\"";
        QTest::newRow("delegate not text") << QByteArray(R"({"delegate": 3})") << "\"delegate\"";
        QTest::newRow("windows not list") << QByteArray(R"({"windows": {}})") << "\"windows\"";
        QTest::newRow("window not object") << QByteArray(R"({"windows": [1]})") << "windows[0]";
        QTest::newRow("no class") << QByteArray(R"({"windows": [{)" + rect + "}]}") << "\"class\"";
        QTest::newRow("empty class") << QByteArray(R"({"windows": [{"class": "", )" + rect + "}]}")
                                     << "\"class\"";
        QTest::newRow("no rect") << QByteArray(R"({"windows": [{"class": "W"}]})") << "contentRect";
        QTest::newRow("rect without width")
            << QByteArray(R"({"windows": [{"class": "W", "contentRect": {"x": 0, "y": 0, "height": 5}}]})")
            << "\"width\"";
        // Zero and overly large values are refused as out of range, not clamped.
        QTest::newRow("zero height")
            << QByteArray(
                   R"({"windows": [{"class": "W", "contentRect": {"x": 0, "y": 0, "width": 5, "height": 0}}]})")
            << "\"height\" is out of range";
        QTest::newRow("huge x")
            << QByteArray(
                   R"({"windows": [{"class": "W", "contentRect": {"x": 1e300, "y": 0, "width": 5, "height": 5}}]})")
            << "\"x\" is out of range";
        QTest::newRow("text width")
            << QByteArray(
                   R"({"windows": [{"class": "W", "contentRect": {"x": 0, "y": 0, "width": "5", "height": 5}}]})")
            << "\"width\" must be a number";
        QTest::newRow("unknown style") << QByteArray(R"({"windows": [{"class": "W", )" + rect +
                                                     R"(, "styleMask": ["titled", "wobbly"]}]})")
                                       << "unknown style \"wobbly\"";
        QTest::newRow("style not list")
            << QByteArray(R"({"windows": [{"class": "W", )" + rect + R"(, "styleMask": "titled"}]})")
            << "styleMask";
        QTest::newRow("bad backing") << QByteArray(R"({"windows": [{"class": "W", )" + rect +
                                                   R"(, "backing": "double"}]})")
                                     << "backing";
        QTest::newRow("visible not bool")
            << QByteArray(R"({"windows": [{"class": "W", )" + rect + R"(, "visibleAtLaunch": "yes"}]})")
            << "\"visibleAtLaunch\"";
        // Unknown keys are refused inside a window as well as at the top level.
        QTest::newRow("misspelt window key")
            << QByteArray(R"({"windows": [{"class": "W", )" + rect + R"(, "titel": "x"}]})")
            << "unknown key \"titel\"";
    }
    void parseRejectsBadFiles()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        try {
            NSInterfaceFile::parse(json);
            // Reaching this line means parse accepted the input, which fails the row.
            QFAIL("parsed");
        } catch (const NSInterfaceFileError &e) {
            const QString what = QString::fromUtf8(e.what());
            // QVERIFY2 shows the full message when the reason is missing from it.
            QVERIFY2(what.contains(reason), qPrintable(what));
        }
    }

    void loadNamesAMissingFile()
    {
        try {
            NSInterfaceFile::load(dir_.filePath(QStringLiteral("absent.json")));
            QFAIL("loaded");
        } catch (const NSInterfaceFileError &e) {
            // The error names the file it could not open.
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("absent.json")));
        }
    }

    void instantiateMakesInitializesAwakensAndShows()
    {
        // One instantiate call makes the delegate and the window, initializes and awakens the
        // window once each, then shows it.
        NSInterfaceObjects objects =
            NSInterfaceObjects::instantiate(NSInterfaceFile::parse(windowFile("PlainDelegate")));
        QVERIFY(dynamic_cast<PlainDelegate *>(objects.delegate()));
        QCOMPARE(objects.windows().size(), std::size_t(1));
        NSWindow *window = objects.windows()[0];
        QVERIFY(dynamic_cast<TestWindow *>(window));
        QCOMPARE(TestWindow::initialized, 1);
        QCOMPARE(TestWindow::awakened, 1);
        // Not yet visible during awakeFromNib, but visible once instantiate returns.
        QVERIFY(!TestWindow::visibleWhenAwakened);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QVERIFY(window->frame() == NSMakeRect(30, 40, 320, 240));
        QCOMPARE(window->title(), QStringLiteral("Test"));
        // The titled and closable mask gives a close button but no minimize button.
        QCOMPARE(window->styleMask(), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    }

    void instantiateRejectsUnsuitableClassesBeforeMakingAnything_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown window class")
            << windowFile("PlainDelegate", "NoSuchWindow") << "unknown class \"NoSuchWindow\"";
        QTest::newRow("unknown delegate class")
            << windowFile("NoSuchDelegate") << "unknown class \"NoSuchDelegate\"";
        QTest::newRow("window as delegate")
            << windowFile("TestWindow") << "class \"TestWindow\" is not an application delegate";
        QTest::newRow("delegate as window")
            << windowFile("PlainDelegate", "PlainDelegate") << "class \"PlainDelegate\" is not a window";
        // The first window class is valid, yet made stays 0, so every class is checked before any
        // window is made.
        QTest::newRow("second window unknown")
            << QByteArray(
                   R"({"windows": [{"class": "TestWindow", "contentRect": {"x": 0, "y": 0, "width": 5, "height": 5}},
                                          {"class": "Nope", "contentRect": {"x": 0, "y": 0, "width": 5, "height": 5}}]})")
            << "unknown class \"Nope\"";
    }
    void instantiateRejectsUnsuitableClassesBeforeMakingAnything()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        try {
            NSInterfaceObjects::instantiate(NSInterfaceFile::parse(json));
            QFAIL("instantiated");
        } catch (const NSInterfaceFileError &e) {
            const QString what = QString::fromUtf8(e.what());
            QVERIFY2(what.contains(reason), qPrintable(what));
        }
        // Checked after the catch for every row: no TestWindow was constructed before the error.
        QCOMPARE(TestWindow::made, 0);
    }

    void mainGivesStatusOneForABadInterfaceFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("unknown class") << windowFile("AnsweringDelegate", "NoSuchWindow");
        QTest::newRow("malformed") << QByteArray("{");
    }
    void mainGivesStatusOneForABadInterfaceFile()
    {
        QFETCH(QByteArray, json);
        int guardHit = 0;
        // Status 1 with the guard not hit means main gave up without waiting on the loop, and it
        // left no delegate on NSApp.
        QCOMPARE(runMain(json, &guardHit), 1);
        QVERIFY(!guardHit);
        QCOMPARE(TestWindow::made, 0);
        QCOMPARE(NSApp->delegate(), nullptr);
    }

    void delegateEndsTheApplicationAfterTheLastWindowCloses_data()
    {
        QTest::addColumn<QString>("how");
        // Three ways to lose the last window: close(), a close event sent to the window's handle
        // as a window manager would send it, and deleting the window.
        QTest::newRow("close") << "close";
        QTest::newRow("window manager") << "window manager";
        QTest::newRow("destroyed") << "destroyed";
    }
    void delegateEndsTheApplicationAfterTheLastWindowCloses()
    {
        QFETCH(QString, how);
        TestWindow::onAwake = [how](TestWindow *w) {
            // Deferred to the loop, so the window goes away only once NSApplicationMain is
            // running.
            dispatch_async_main([w, how] {
                if (how == QLatin1String("close")) {
                    w->close();
                } else if (how == QLatin1String("window manager")) {
                    QCloseEvent event;
                    QCoreApplication::sendEvent(w->windowHandle(), &event);
                } else {
                    delete w;
                }
            });
        };
        TerminationObserver observer;
        // The observer is a local, so it is removed right after the run and before the function
        // returns.
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &TerminationObserver::willTerminate,
                                                           NSApplicationWillTerminateNotification);
        int guardHit = 0;
        const int status = runMain(windowFile("AnsweringDelegate"), &guardHit);
        NSNotificationCenter::defaultCenter()->removeObserver(&observer);
        QVERIFY(!guardHit);
        QCOMPARE(status, 0);
        // Whichever way the window goes, the delegate is asked exactly once with NSApp as sender,
        // one will-terminate notification follows, and the delegate is cleared afterwards.
        QCOMPARE(AnsweringDelegate::asked, 1);
        QCOMPARE(AnsweringDelegate::askedWith, NSApp);
        QCOMPARE(observer.count, 1);
        QCOMPARE(NSApp->delegate(), nullptr);
    }

    void delegateAnsweringNoKeepsTheApplicationRunning()
    {
        // Answering no tells the application to keep running after its last window closes.
        AnsweringDelegate::answer = false;
        TerminationObserver observer;
        int terminationsWhileRunning = -1;
        TestWindow::onAwake = [&](TestWindow *w) {
            dispatch_async_main([w, &observer, &terminationsWhileRunning] {
                w->close();
                // A timer fires only if the loop goes round again after the close.
                QTimer::singleShot(1, [&observer, &terminationsWhileRunning] {
                    // Still 0 here: answering no sent no will-terminate notification, and
                    // terminate then ends the loop with status 0.
                    terminationsWhileRunning = observer.count;
                    NSApp->terminate();
                });
            });
        };
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &TerminationObserver::willTerminate,
                                                           NSApplicationWillTerminateNotification);
        int guardHit = 0;
        const int status = runMain(windowFile("AnsweringDelegate"), &guardHit);
        NSNotificationCenter::defaultCenter()->removeObserver(&observer);
        QVERIFY(!guardHit);
        QCOMPARE(status, 0);
        QCOMPARE(AnsweringDelegate::asked, 1);
        QCOMPARE(terminationsWhileRunning, 0);
    }

    void aRefusedCloseDoesNotAskTheDelegate()
    {
        RefuseClose filter;
        int askedWhileRefused = -1;
        bool visibleWhileRefused = false;
        TestWindow::onAwake = [&](TestWindow *w) {
            // The filter is installed before the loop starts, so it sees both close attempts
            // below.
            w->installEventFilter(&filter);
            dispatch_async_main([&, w] {
                QCloseEvent event;
                QCoreApplication::sendEvent(w->windowHandle(), &event);
                // close() is a second path, which the filter refuses as well.
                w->close();
                QTimer::singleShot(1, [&, w] {
                    askedWhileRefused = AnsweringDelegate::asked;
                    // Checked one loop round later: the refused closes asked the delegate nothing
                    // and left the window visible.
                    visibleWhileRefused = w->isVisible();
                    w->removeEventFilter(&filter);
                    // With the filter gone this close goes through, asks the delegate once, and
                    // its default answer true ends the run.
                    w->close();
                });
            });
        };
        int guardHit = 0;
        const int status = runMain(windowFile("AnsweringDelegate"), &guardHit);
        QVERIFY(!guardHit);
        QCOMPARE(status, 0);
        // Both the close event and close() reached the filter and were refused.
        QCOMPARE(filter.refused, 2);
        QCOMPARE(askedWhileRefused, 0);
        QVERIFY(visibleWhileRefused);
        QCOMPARE(AnsweringDelegate::asked, 1);
    }

    void withoutDelegateTheApplicationRunsOn()
    {
        bool ranAfterClose = false;
        TestWindow::onAwake = [&](TestWindow *w) {
            dispatch_async_main([&, w] {
                w->close();
                QTimer::singleShot(1, [&] {
                    ranAfterClose = true;
                    NSApp->terminate();
                });
            });
        };
        int guardHit = 0;
        // The file has no "delegate" key, so nobody is asked about the last window.
        const int status = runMain(R"({"windows": [{"class": "TestWindow",
            "contentRect": {"x": 0, "y": 0, "width": 50, "height": 50}}]})",
                                   &guardHit);
        QVERIFY(!guardHit);
        QCOMPARE(status, 0);
        // The timer ran after the close, so the loop kept going until terminate ended it with
        // status 0.
        QVERIFY(ranAfterClose);
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
