// Named routes: the initial route, replacing a route by name, the app shell.

#include "toolkit/dialog.h"
#include "toolkit/material_app.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Counts page builds so tests can check that a route's page was made only once. init resets it.
int pagesMade = 0;

QWidget *page(BuildContext context, const QString &text)
{
    ++pagesMade;
    auto *label = new QLabel(text, context.widget());
    // The object name is the page text, so tests can identify the current page by name.
    label->setObjectName(text);
    return label;
}

// A fresh table on each call, shared by the App helper and the unknown-initial-route test.
RouteTable routes()
{
    return {{"/login", [](BuildContext c) { return page(c, "login page"); }},
            {"/home", [](BuildContext c) { return page(c, "home page"); }}};
}

// An app shown through runApp, with its navigator key.
struct App {
    // Declared first, so the engine exists before the constructor body calls runApp.
    TestEngine engine;
    GlobalKey<NavigatorState> key;
    MaterialApp *app = new MaterialApp;
    int builderRuns = 0;

    explicit App(TransitionBuilder builder = {})
    {
        app->setTitle("VPN Client");
        app->setRoutes(routes());
        app->setInitialRoute("/login");
        app->setNavigatorKey(&key);
        // When no builder is passed, the default one counts its runs and returns the navigator
        // unwrapped.
        app->setBuilder(builder ? builder : [this](BuildContext, QWidget *child) {
            ++builderRuns;
            return child;
        });
        runApp(app);
    }
    Navigator *navigator() const { return app->navigator(); }
};

}  // namespace

class TestNavigator : public QObject {
    Q_OBJECT

private slots:
    void init() { pagesMade = 0; }

    void theInitialRouteShowsItsPage()
    {
        App app;
        QVERIFY(!app.navigator());  // made by the first build
        QVERIFY(pumpFrames());
        QVERIFY(app.navigator());
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/login"});
        QCOMPARE(app.navigator()->currentPage()->objectName(), QString("login page"));
        QVERIFY(findWidgetByText(app.engine.view(), "login page"));
        // Only the initial route's page was built.
        QCOMPARE(pagesMade, 1);
        // The page fills the view.
        QCOMPARE(app.navigator()->currentPage()->size(), app.engine.view()->size());
    }

    void theBuilderGetsTheNavigatorAndTheKeyItsContext()
    {
        App app;
        QVERIFY(pumpFrames());
        QCOMPARE(app.builderRuns, 1);
        // The key's context is the navigator widget itself, not a page.
        QCOMPARE(app.key.currentContext().widget(), app.navigator());
        QVERIFY(app.key.currentState().has_value());
        QCOMPARE(app.key.currentState()->navigator(), app.navigator());
        QCOMPARE(app.app->title(), QString("VPN Client"));
    }

    void aBuilderMayWrapTheNavigator()
    {
        App app([](BuildContext context, QWidget *child) {
            auto *frame = new QWidget(context.widget());
            auto *layout = new QVBoxLayout(frame);
            layout->addWidget(new QLabel("banner"));
            layout->addWidget(child);
            return frame;
        });
        QVERIFY(pumpFrames());
        QVERIFY(findWidgetByText(app.engine.view(), "banner"));
        QVERIFY(findWidgetByText(app.engine.view(), "login page"));
        // ScaffoldMessenger::of, called from the page, still finds the app's messenger through the
        // wrapping frame.
        QCOMPARE(&ScaffoldMessenger::of(app.navigator()->currentPage()), app.app->scaffoldMessenger());

        // A rebuild runs the builder again; the navigator and its routes stay.
        app.app->markNeedsBuild();
        QVERIFY(pumpFrames());
        QVERIFY(findWidgetByText(app.engine.view(), "login page"));
        // A count of one shows the rebuild left no second banner in the view.
        QCOMPARE(findWidgets(app.engine.view(), [](QWidget *w) { return widgetText(w) == "banner"; }).size(),
                 1);
    }

    void replacingGivesTheNewPageAndDropsTheOld()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<QWidget> login = app.navigator()->currentPage();
        // The navigator is looked up from the login page's context.
        Navigator::of(login.data()).pushReplacementNamed("/home");

        QCOMPARE(app.navigator()->routeNames(), QStringList{"/home"});
        QCOMPARE(app.navigator()->currentPage()->objectName(), QString("home page"));
        QVERIFY(!login->isVisible());  // hidden at once, deleted later
        QVERIFY(pumpFrames());
        QVERIFY(login.isNull());
        QVERIFY(findWidgetByText(app.engine.view(), "home page"));
        // Passing false includes hidden widgets, so even a hidden leftover login page would be
        // found.
        QVERIFY(!findWidgetByText(app.engine.view(), "login page", false));
        // The replacement left a single route, so there is nothing to pop.
        QVERIFY(!Navigator::of(app.navigator()->currentPage()).canPop());
    }

    void anUnknownRouteFailsAndChangesNothing()
    {
        App app;
        QVERIFY(pumpFrames());
        QWidget *login = app.navigator()->currentPage();
        // The throw happens before any change: the route list and the page stay as they were.
        QVERIFY_THROWS_EXCEPTION(StateError, Navigator::of(login).pushReplacementNamed("/nowhere"));
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/login"});
        QCOMPARE(app.navigator()->currentPage(), login);
    }

    void theOnlyPageCannotBePopped()
    {
        App app;
        QVERIFY(pumpFrames());
        NavigatorState navigator = Navigator::of(app.navigator()->currentPage());
        QVERIFY(!navigator.canPop());
        // Popping the last route throws instead of emptying the stack.
        QVERIFY_THROWS_EXCEPTION(StateError, navigator.pop(true));
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/login"});
    }

    void thePageUnderADialogIsReplacedUnderIt()
    {
        App app;
        QVERIFY(pumpFrames());
        QWidget *login = app.navigator()->currentPage();
        // A dialog route is placed over the login page. Replacing login from its own context swaps
        // the route beneath and keeps the dialog on top.
        auto dialog = showDialog<bool>(app.key.currentContext(),
                                       [](BuildContext c) { return new QLabel("prompt", c.widget()); });
        Navigator::of(login).pushReplacementNamed("/home");

        QCOMPARE(app.navigator()->routeNames(), (QStringList{"/home", ""}));
        QVERIFY(findWidgetByText(app.engine.view(), "prompt"));
        QVERIFY(findWidgetByText(app.engine.view(), "home page"));  // visible under the barrier
        QVERIFY(!dialog.isReady());
    }

    void theNavigatorsOwnContextActsOnTheTopRoute()
    {
        App app;
        QVERIFY(pumpFrames());
        // The navigator's own state has no page route of its own, so it acts on the top route.
        app.key.currentState()->pushReplacementNamed("/home");
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/home"});
    }

    void aContextFromAClosedRouteCannotReplace()
    {
        App app;
        QVERIFY(pumpFrames());
        QWidget *login = app.navigator()->currentPage();
        // Taken before the replacement, so it stays tied to the login route.
        NavigatorState fromLogin = Navigator::of(login);
        fromLogin.pushReplacementNamed("/home");
        // The login page still exists until its deferred deletion; it must not
        // replace the home page.
        QVERIFY_THROWS_EXCEPTION(StateError, fromLogin.pushReplacementNamed("/login"));
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/home"});
        QVERIFY(pumpFrames());
        // It still fails after the login page has been deleted.
        QVERIFY_THROWS_EXCEPTION(StateError, fromLogin.pushReplacementNamed("/login"));
    }

    void lookupsOutsideTheTreeFail()
    {
        QLabel alone;
        QVERIFY_THROWS_EXCEPTION(StateError, Navigator::of(&alone));
        QVERIFY(!Navigator::maybeOf(&alone));
        // A default BuildContext, which has no widget, fails the same way.
        QVERIFY_THROWS_EXCEPTION(StateError, Navigator::of(BuildContext()));
        GlobalKey<NavigatorState> unused;
        // A key never given to a navigator has an unmounted context and no state.
        QVERIFY(!unused.currentContext().mounted());
        QVERIFY(!unused.currentState().has_value());
    }

    void anUnknownInitialRouteIsReported()
    {
        std::vector<std::string> reported;
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        TestEngine engine;
        auto *app = new MaterialApp;
        app->setRoutes(routes());
        app->setInitialRoute("/missing");
        runApp(app);
        QVERIFY(pumpFrames());
        setUnhandledErrorHandler(previous);
        QCOMPARE(reported, std::vector<std::string>{"Bad state: Could not find a route named \"/missing\"."});
        // The navigator exists but holds no route, because the initial one failed.
        QVERIFY(app->navigator()->routeNames().isEmpty());
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
