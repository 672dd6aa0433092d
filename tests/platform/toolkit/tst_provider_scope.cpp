// Widgets that watch providers: rebuilds on every replacement, the scope's end.

#include "toolkit/async.h"
#include "toolkit/provider_scope.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QtTest>

#include <string>
#include <vector>

namespace {

// Plain state with no equality operator; the tests expect a rebuild after every assignment to
// state, even one that stores an equal value.
struct Count {
    int value = 0;
};

// Shared log of destructor and dispose calls. init clears it before each test so
// widgetsGoBeforeTheNotifiersAreDisposed can check the order of teardown.
std::vector<std::string> events;

// Notifier whose set assigns a fresh Count to state, and whose dispose records its name before the
// base teardown runs.
class CountNotifier : public StateNotifier<Count> {
public:
    explicit CountNotifier(std::string name)
        : StateNotifier(Count{})
        , name_(std::move(name))
    {
    }
    void set(int value) { state = Count{value}; }
    // Logs first and then calls the base, so the base's own disposal still happens.
    void dispose() override
    {
        events.push_back("dispose " + name_);
        StateNotifier::dispose();
    }

private:
    // Used only to build the dispose log entry, e.g. "dispose count".
    std::string name_;
};

// Two providers of the same notifier type. Each factory ignores its Ref and only fixes the name
// that later appears in the dispose log.
const StateNotifierProvider<CountNotifier, Count> countProvider{
    [](Ref &) { return std::make_unique<CountNotifier>("count"); }};
const StateNotifierProvider<CountNotifier, Count> otherProvider{
    [](Ref &) { return std::make_unique<CountNotifier>("other"); }};

// Shows the watched count; can be told to stop watching.
class CountView : public ConsumerWidget {
public:
    explicit CountView(QWidget *parent = nullptr)
        : ConsumerWidget(parent)
        , label(new QLabel(this))
    {
    }
    // Logs its destruction so the teardown-order test can see the widget go before the notifiers.
    ~CountView() override { events.push_back("view gone"); }

    // A child of the view, so Qt deletes it with the view; build writes the watched value into it.
    QLabel *label;
    // When cleared, build skips watch entirely, so the next build leaves countProvider unwatched.
    bool watching = true;
    // One entry per build call: the watched value, or -1 for a build that did not watch. For
    // example, {0, 2} means a first build and one later rebuild.
    std::vector<int> seen;

protected:
    // Runs when frames are pumped. watch returns the current value and also subscribes this view,
    // so a later replacement marks it as needing a build.
    void build(WidgetRef &ref) override
    {
        if (!watching) {
            seen.push_back(-1);
            return;
        }
        const int value = ref.watch(countProvider).value;
        seen.push_back(value);
        label->setText(QString::number(value));
    }
};

}  // namespace

class TestProviderScope : public QObject {
    Q_OBJECT

private slots:
    // Resets the shared event log so each test sees only its own entries.
    void init() { events.clear(); }

    void firstBuildWatchesAndCreates()
    {
        ProviderScope scope(new CountView);
        auto *view = static_cast<CountView *>(scope.child());
        // The view is handed to the scope at construction, but the provider is only created by the
        // first build's watch.
        QVERIFY(!scope.container().exists(countProvider));  // nothing before the build
        QVERIFY(pumpFrames());
        QVERIFY(scope.container().exists(countProvider));
        QCOMPARE(view->seen, std::vector<int>{0});
        QCOMPARE(view->label->text(), QString("0"));
    }

    // The rows cover new values, an equal value set repeatedly, and the current value 0. Each set
    // is expected to cause one rebuild.
    void everyReplacementRebuilds_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("new values") << QList<int>{1, 2};
        QTest::newRow("the same value again") << QList<int>{5, 5, 5};
        QTest::newRow("the current value") << QList<int>{0};
    }

    void everyReplacementRebuilds()
    {
        QFETCH(QList<int>, values);
        ProviderScope scope(new CountView);
        auto *view = static_cast<CountView *>(scope.child());
        QVERIFY(pumpFrames());
        // Starts with the 0 from the first build and gains one entry per set; for example, row {5,
        // 5, 5} expects {0, 5, 5, 5}.
        std::vector<int> expected{0};
        for (int value : values) {
            scope.container().read(countProvider.notifier()).set(value);
            // needsBuild must turn true right after set, before any frame is pumped.
            QVERIFY(view->needsBuild());
            QVERIFY(pumpFrames());
            expected.push_back(value);
        }
        QCOMPARE(view->seen, expected);
    }

    void replacementsBeforeAFrameGiveOneBuildWithTheLatestValue()
    {
        ProviderScope scope(new CountView);
        auto *view = static_cast<CountView *>(scope.child());
        QVERIFY(pumpFrames());
        // Two sets before a frame give a single rebuild that sees only the latest value, so seen
        // is {0, 2}.
        CountNotifier &notifier = scope.container().read(countProvider.notifier());
        notifier.set(1);
        notifier.set(2);
        QVERIFY(pumpFrames());
        QCOMPARE(view->seen, (std::vector<int>{0, 2}));
    }

    void readDoesNotSubscribe()
    {
        ProviderScope scope(new CountView);
        auto *view = static_cast<CountView *>(scope.child());
        QVERIFY(pumpFrames());
        // read through the view's ref returns the notifier and the value without subscribing the
        // view, so set(3) schedules no build.
        CountNotifier &other = view->ref().read(otherProvider.notifier());
        QCOMPARE(view->ref().read(otherProvider).value, 0);
        other.set(3);
        QVERIFY(!view->needsBuild());
    }

    void aProviderNoLongerWatchedNoLongerRebuilds()
    {
        ProviderScope scope(new CountView);
        auto *view = static_cast<CountView *>(scope.child());
        QVERIFY(pumpFrames());
        // Stops watching and forces one build. That build records -1 and watches nothing, so the
        // later set(9) leaves the view clean.
        view->watching = false;
        view->markNeedsBuild();
        QVERIFY(pumpFrames());
        scope.container().read(countProvider.notifier()).set(9);
        QVERIFY(!view->needsBuild());
        QCOMPARE(view->seen, (std::vector<int>{0, -1}));
    }

    void aDeletedWidgetIsNotCalled()
    {
        ProviderScope scope(new CountView);
        QVERIFY(pumpFrames());
        // With the child deleted, both the replacement and the frame must complete without calling
        // into the freed view.
        delete scope.child();
        scope.container().read(countProvider.notifier()).set(1);  // no crash
        QVERIFY(pumpFrames());
    }

    void theConstructorMayReadThroughItsParent()
    {
        ProviderScope scope;
        int readInConstructor = -1;
        class Reader : public ConsumerWidget {
        public:
            // ref() already works in the constructor because the parent scope is passed in. The
            // first read creates count and yields 0.
            Reader(QWidget *parent, int &out)
                : ConsumerWidget(parent)
            {
                out = ref().read(countProvider).value;
            }

        protected:
            void build(WidgetRef &) override {}
        };
        scope.setChild(new Reader(&scope, readInConstructor));
        QCOMPARE(readInConstructor, 0);
    }

    void widgetsGoBeforeTheNotifiersAreDisposed()
    {
        {
            // Leaving this block ends the scope. The view's destructor is expected first, then the
            // notifiers newest first; other was created after count by the explicit read.
            ProviderScope scope(new CountView);
            QVERIFY(pumpFrames());
            scope.container().read(otherProvider);
        }
        QCOMPARE(events, (std::vector<std::string>{"view gone", "dispose other", "dispose count"}));
    }

    // The lookup returns the nearest scope above a widget, or the widget itself when it is a
    // scope, and never reaches past it to outer.
    void containerOfFindsTheNearestScope()
    {
        ProviderScope outer;
        // inner has no child widget and has outer as its parent; deep sits two plain widgets below
        // inner.
        auto *inner = new ProviderScope(nullptr, &outer);
        auto *deep = new QWidget(new QWidget(inner));
        QCOMPARE(&ProviderScope::containerOf(deep), &inner->container());
        QCOMPARE(&ProviderScope::containerOf(inner), &inner->container());
        QCOMPARE(&ProviderScope::containerOf(&outer), &outer.container());
    }

    // There are two failure cases: no scope among the ancestors, and a context whose widget was
    // deleted (mounted is false). Both throw StateError.
    void containerOfFailsCleanly()
    {
        QWidget alone;
        QVERIFY_THROWS_EXCEPTION(StateError, ProviderScope::containerOf(&alone));

        ProviderScope scope;
        auto *gone = new QWidget(&scope);
        BuildContext context(gone);
        delete gone;
        QVERIFY(!context.mounted());
        QVERIFY_THROWS_EXCEPTION(StateError, ProviderScope::containerOf(context));
    }

    // A consumer with no scope above it reports its build failure to the unhandled error handler
    // instead of failing the frame pump. The previous handler is restored before the comparison.
    void aConsumerOutsideAScopeReportsItsBuild()
    {
        std::vector<std::string> reported;
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        CountView view;
        QVERIFY(pumpFrames());
        setUnhandledErrorHandler(previous);
        QCOMPARE(reported, std::vector<std::string>{"Bad state: No ProviderScope found above the widget."});
    }
};

QTEST_MAIN(TestProviderScope)
#include "tst_provider_scope.moc"
