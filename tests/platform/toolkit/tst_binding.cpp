// Frames: builds, layout and paint, post-frame callbacks; runApp.

#include "engine/flutter_engine.h"
#include "toolkit/async.h"
#include "toolkit/binding.h"
#include "toolkit/errors.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

#include <string>
#include <vector>

namespace {

// Shared by every Probe so a test can check the order in which builds ran. init clears it before
// each test.
std::vector<std::string> buildLog;

// A BuildableWidget whose rebuild logs its name and then runs an optional hook. Tests use the hook
// to create children or to request builds from inside a build.
class Probe : public BuildableWidget {
public:
    Probe(std::string name, QWidget *parent = nullptr)
        : BuildableWidget(parent)
        , name_(std::move(name))
    {
    }
    // Runs after the name is logged, so a hook that throws still leaves its log entry.
    std::function<void(Probe *)> onBuild;

protected:
    void rebuild() override
    {
        buildLog.push_back(name_);
        if (onBuild)
            onBuild(this);
    }

private:
    std::string name_;
};

class PaintCounter : public QWidget {
public:
    using QWidget::QWidget;
    // Counted in paintEvent so a post-frame callback can tell whether a paint happened before it
    // ran.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// The spy is connected before scheduleFrame, so a frame drawn at once is not missed. Returns false
// when no frameDrawn signal arrives within 5 s.
bool waitForFrame(WidgetsBinding *binding)
{
    QSignalSpy spy(binding, &WidgetsBinding::frameDrawn);
    binding->scheduleFrame();
    return spy.wait(5000);
}

}  // namespace

class TestBinding : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. Pumping here lets frames left over from the previous test finish, so
    // they cannot disturb this one.
    void init()
    {
        buildLog.clear();
        QVERIFY(pumpFrames());
    }

    void ensureInitializedGivesOneBinding()
    {
        WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
        QVERIFY(binding);
        // A second call returns the same pointer rather than making a new binding.
        QCOMPARE(WidgetsFlutterBinding::ensureInitialized(), binding);
        QCOMPARE(WidgetsBinding::instance(), binding);
    }

    void postFrameCallbackRunsOnceAfterTheNextFrame()
    {
        WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
        const auto before = binding->frameNumber();
        int runs = 0;
        quint64 ranInFrame = 0;
        binding->addPostFrameCallback([&] {
            ++runs;
            // Storing frameNumber plus one compensates for the counter advancing only after
            // callbacks run. Comparing with before + 1 then checks that the callback ran in the
            // very next frame.
            ranInFrame = binding->frameNumber() + 1;  // the frame counts once its callbacks ran
        });
        QCOMPARE(runs, 0);  // never inside the call
        QTRY_COMPARE(runs, 1);
        QCOMPARE(ranInFrame, before + 1);

        // Two more frames with the count still at one show that the callback was dropped after it
        // ran once.
        QVERIFY(waitForFrame(binding));
        QVERIFY(waitForFrame(binding));
        QCOMPARE(runs, 1);
    }

    void callbacksSeeTheFrameLaidOutAndPainted()
    {
        QWidget window;
        window.resize(300, 200);
        auto *layout = new QVBoxLayout(&window);
        auto *painted = new PaintCounter;
        layout->addWidget(painted);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Settles the first layout and paint, so the changes below are the only pending work.
        QVERIFY(pumpFrames());

        // A new child (a pending layout) and a pending paint, then the callback.
        auto *added = new QLabel("added");
        layout->addWidget(added);
        const int paintsBefore = painted->paints;
        painted->update();
        QRect addedGeometry;
        // -1 marks "callback not yet run". Any real paint count is at least zero.
        int paintsSeen = -1;
        WidgetsBinding::instance()->addPostFrameCallback([&] {
            addedGeometry = added->geometry();
            paintsSeen = painted->paints;
        });
        QTRY_VERIFY(paintsSeen >= 0);
        // A non-zero height shows that the layout pass placed the new label before callbacks ran.
        QVERIFY(addedGeometry.height() > 0);
        // A larger count shows that the pending update() was painted before the callback.
        QVERIFY(paintsSeen > paintsBefore);
    }

    void callbackAddedByACallbackWaitsForTheFrameAfter()
    {
        WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
        quint64 firstFrame = 0, secondFrame = 0;
        binding->addPostFrameCallback([&] {
            firstFrame = binding->frameNumber();
            binding->addPostFrameCallback([&] { secondFrame = binding->frameNumber(); });
        });
        QTRY_VERIFY(secondFrame != 0);  // not starved: a frame follows by itself
        // firstFrame + 1 shows the nested callback ran in the next frame, not later in the same
        // one.
        QCOMPARE(secondFrame, firstFrame + 1);
    }

    void aThrowingCallbackIsReportedAndTheOthersRun()
    {
        std::vector<std::string> reported;
        // The previous handler is kept and restored before the comparison, so a failed compare
        // leaves the earlier handler in place.
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
        bool secondRan = false;
        binding->addPostFrameCallback([] { throw Exception("callback broke"); });
        binding->addPostFrameCallback([&] { secondRan = true; });
        QTRY_VERIFY(secondRan);
        setUnhandledErrorHandler(previous);
        // errorText prefixes the exception type, hence "Exception: ".
        QCOMPARE(reported, std::vector<std::string>{"Exception: callback broke"});
    }

    void firstBuildComesWithTheFrameNotTheConstructor()
    {
        Probe probe("probe");
        // A new widget starts marked as needing a build, but nothing is built until a frame.
        QVERIFY(probe.needsBuild());
        QCOMPARE(probe.buildCount(), 0);
        QVERIFY(pumpFrames());
        QCOMPARE(probe.buildCount(), 1);
        QVERIFY(!probe.needsBuild());
    }

    void severalRequestsBeforeAFrameGiveOneBuild()
    {
        Probe probe("probe");
        QVERIFY(pumpFrames());
        probe.markNeedsBuild();
        probe.markNeedsBuild();
        QVERIFY(pumpFrames());
        // One build from the first frame plus one for both requests together, so the total is 2,
        // not 3.
        QCOMPARE(probe.buildCount(), 2);
    }

    void parentsBuildBeforeChildrenAndNewChildrenInTheSameFrame()
    {
        Probe parent("parent");
        Probe *child = nullptr;
        parent.onBuild = [&](Probe *self) {
            if (!child)
                child = new Probe("made by parent", self);
        };
        auto *older = new Probe("older child", &parent);
        QVERIFY(pumpFrames());
        // The parent builds first. The child it creates during that build is built in the same
        // frame, after the older child.
        QCOMPARE(buildLog, (std::vector<std::string>{"parent", "older child", "made by parent"}));

        // A later request of the child alone, and one of both.
        buildLog.clear();
        older->markNeedsBuild();
        parent.markNeedsBuild();
        QVERIFY(pumpFrames());
        // Even though the child was marked first, the parent still builds first. "made by parent"
        // is not in the log because it was not marked and the hook creates no new child once child
        // is set.
        QCOMPARE(buildLog, (std::vector<std::string>{"parent", "older child"}));
    }

    void aWidgetThatAsksAgainWhileBuildingBuildsInTheNextFrame()
    {
        Probe probe("probe");
        int builds = 0;
        probe.onBuild = [&](Probe *self) {
            // Asks again only in the first build, so exactly two builds are expected. pumpFrames
            // keeps running frames until none is scheduled, so the second build happens within
            // this one call.
            if (++builds == 1)
                self->markNeedsBuild();
        };
        QVERIFY(pumpFrames());
        QCOMPARE(builds, 2);
    }

    void aWidgetDeletedBeforeItsFrameIsSkipped()
    {
        auto *probe = new Probe("gone");
        delete probe;
        QVERIFY(pumpFrames());
        // A widget deleted while marked dirty leaves nothing to build, and the frame does not
        // touch it.
        QVERIFY(buildLog.empty());
    }

    void aThrowingBuildIsReported()
    {
        std::vector<std::string> reported;
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        Probe probe("probe");
        probe.onBuild = [](Probe *) { throw Exception("build broke"); };
        QVERIFY(pumpFrames());
        setUnhandledErrorHandler(previous);
        QCOMPARE(reported, std::vector<std::string>{"Exception: build broke"});
        // A build that throws still clears the dirty flag, so it is not retried every frame.
        QVERIFY(!probe.needsBuild());
    }

    void runAppPutsTheRootIntoTheEnginesView()
    {
        // An engine must exist before runApp. runAppWithoutAnEngineFails shows that runApp throws
        // without one.
        TestEngine engine;
        auto *root = new Probe("root");
        runApp(root);
        QCOMPARE(engine.view()->rootWidget(), root);
        QVERIFY(pumpFrames());
        QCOMPARE(root->buildCount(), 1);
        QVERIFY(root->isVisible());

        // A second app replaces the first.
        QPointer<Probe> first = root;
        auto *second = new Probe("second");
        runApp(second);
        QCOMPARE(engine.view()->rootWidget(), second);
        QVERIFY(pumpFrames());
        // The replaced root has been deleted by the time the frames settle, so the QPointer has
        // gone null.
        QVERIFY(first.isNull());
    }

    void runAppWithoutAnEngineFails()
    {
        // Holds only if no earlier test left an engine alive. Each TestEngine is a local destroyed
        // at the end of its test.
        QVERIFY(!FlutterEngine::current());
        QLabel label;
        QVERIFY_THROWS_EXCEPTION(StateError, runApp(&label));
    }
};

QTEST_MAIN(TestBinding)
#include "tst_binding.moc"
