// Modal dialogs: a result through pop, dismissal through the barrier, stacking.

#include "async_testing/await_task.h"
#include "toolkit/async.h"
#include "toolkit/dialog.h"
#include "toolkit/material_app.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Set to false before and true after the pop in Prompt's yes handler. A waiter that reads true
// therefore resumed after the handler had returned.
bool pressHandlerFinished = false;

// Each test builds its own engine and app. The navigator key gives tests a context to pass to
// showDialog. The engine member is constructed before the body calls runApp.
struct App {
    TestEngine engine{QSize(800, 600)};
    GlobalKey<NavigatorState> key;
    MaterialApp *app = new MaterialApp;

    App()
    {
        // A single route whose page is parented to the context widget.
        app->setRoutes({{"/home", [](BuildContext c) { return new QLabel("home page", c.widget()); }}});
        app->setInitialRoute("/home");
        app->setNavigatorKey(&key);
        runApp(app);
    }
    Navigator *navigator() const { return app->navigator(); }
};

// A dialog with two buttons that close it with true and false.
class Prompt : public Dialog {
public:
    Prompt(const QString &title, QWidget *parent)
        : Dialog(parent)
    {
        auto *body = new QWidget;
        auto *layout = new QVBoxLayout(body);
        layout->addWidget(new QLabel(title));
        yes = new QPushButton(title + " yes");
        no = new QPushButton(title + " no");
        layout->addWidget(yes);
        layout->addWidget(no);
        setChild(body);
        // pop runs inside the click handler, and the flag brackets that call.
        connect(yes, &QPushButton::clicked, this, [this] {
            pressHandlerFinished = false;
            Navigator::of(yes).pop(true);
            pressHandlerFinished = true;
        });
        // Navigator::of(no) starts from the button, so the pop acts on the route holding this
        // dialog, even when another dialog is above it.
        connect(no, &QPushButton::clicked, this, [this] { Navigator::of(no).pop(false); });
    }
    QPushButton *yes;
    QPushButton *no;
};

// Returns a builder that records the dialog it creates in *made, so tests can tap its buttons. A
// QPointer lets tests see when the dialog is deleted.
DialogBuilder promptBuilder(const QString &title, QPointer<Prompt> *made)
{
    return [title, made](BuildContext context) {
        auto *prompt = new Prompt(title, context.widget());
        *made = prompt;
        return prompt;
    };
}

}  // namespace

class TestDialog : public QObject {
    Q_OBJECT

private slots:
    void popGivesTheResult_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void popGivesTheResult()
    {
        QFETCH(bool, yes);
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt));
        QVERIFY(prompt);  // shown before showDialog returns
        // Dialog routes have empty names, so one dialog shows as "" after "/home".
        QCOMPARE(app.navigator()->routeNames(), (QStringList{"/home", ""}));
        QVERIFY(prompt->isVisible());
        QVERIFY(findWidgetByText(app.engine.view(), "home page"));  // the page stays under it

        tap(yes ? prompt->yes : prompt->no);
        // awaitTask spins the event loop until the task ends. The optional holds the popped bool.
        QCOMPARE(awaitTask(std::move(result)), std::optional<bool>(yes));
        // The route is removed at once, but the widget is deleted only once the frames settle.
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/home"});
        QVERIFY(pumpFrames());
        QVERIFY(prompt.isNull());
    }

    void theWaiterResumesAfterThePressHandlerEnds()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        bool handlerFinishedWhenResumed = false;
        auto flow = [&]() -> QCoro::Task<> {
            // The coroutine suspends here until the dialog is popped.
            co_await showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt));
            handlerFinishedWhenResumed = pressHandlerFinished;
        };
        // The task starts eagerly, so prompt is already set when it is tapped on the next line.
        auto task = flow();
        tap(prompt->yes);
        awaitTask(std::move(task));
        QVERIFY(handlerFinishedWhenResumed);
    }

    void theDialogIsCentredAndTheBarrierCoversTheNavigator()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt));
        QWidget *route = app.navigator()->topRoute();
        // The route fills the navigator and acts as the barrier. The dialog is its child, centred,
        // and at least the 280 minimum width.
        QCOMPARE(route->geometry(), app.navigator()->rect());
        QCOMPARE(prompt->parentWidget(), route);
        QCOMPARE(prompt->geometry().center(), route->rect().center());
        QVERIFY(prompt->width() >= 280);
    }

    void aTapOnTheBarrierDismissesWithoutAResult()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt));
        QWidget *route = app.navigator()->topRoute();

        // Inside the dialog but on no button: stays open.
        tapAt(prompt, QPoint(2, 2));
        // Checked right after the click, with no event processing in between.
        QVERIFY(!result.isReady());
        // (5, 5) in route coordinates is on the barrier outside the dialog. In an 800-wide view, a
        // centred dialog of at least 280 leaves its left edge at most x = 260.
        tapAt(route, QPoint(5, 5));
        // An empty optional means the dialog was dismissed without a result.
        QCOMPARE(awaitTask(std::move(result)), std::optional<bool>());
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/home"});
    }

    void escapeDismissesWithoutAResult()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt));
        // Escape is sent to a focused widget inside the dialog.
        QTest::keyClick(prompt->yes, Qt::Key_Escape);
        QCOMPARE(awaitTask(std::move(result)), std::optional<bool>());
    }

    void aDialogThatIsNotDismissibleIgnoresTheBarrier()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        // The third argument, false, makes the dialog ignore barrier taps and Escape.
        auto result = showDialog<bool>(app.key.currentContext(), promptBuilder("Close?", &prompt), false);
        tapAt(app.navigator()->topRoute(), QPoint(5, 5));
        QTest::keyClick(prompt->yes, Qt::Key_Escape);
        // Pumping gives any deferred dismissal time to land before readiness is checked.
        QVERIFY(pumpFrames());
        QVERIFY(!result.isReady());
        tap(prompt->no);
        QCOMPARE(awaitTask(std::move(result)), std::optional<bool>(false));
    }

    void stackedDialogsResolveEachOnItsOwn()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> first, second;
        auto firstResult = showDialog<bool>(app.key.currentContext(), promptBuilder("First", &first));
        auto secondResult = showDialog<bool>(app.key.currentContext(), promptBuilder("Second", &second));
        // Two unnamed dialog routes sit above the page.
        QCOMPARE(app.navigator()->routeNames(), (QStringList{"/home", "", ""}));
        QCOMPARE(app.navigator()->topRoute(), second->parentWidget());
        QVERIFY(first->isVisible());  // under the second barrier

        // The top one's barrier closes only the top one.
        tapAt(app.navigator()->topRoute(), QPoint(5, 5));
        QCOMPARE(awaitTask(std::move(secondResult)), std::optional<bool>());
        QVERIFY(!firstResult.isReady());
        // After the second dialog closes, the first dialog's route is on top again.
        QCOMPARE(app.navigator()->topRoute(), first->parentWidget());

        tap(first->yes);
        QCOMPARE(awaitTask(std::move(firstResult)), std::optional<bool>(true));
    }

    void aButtonOfTheLowerDialogClosesTheLowerDialog()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> first, second;
        auto firstResult = showDialog<bool>(app.key.currentContext(), promptBuilder("First", &first));
        auto secondResult = showDialog<bool>(app.key.currentContext(), promptBuilder("Second", &second));
        // QTest delivers the click straight to the button, so the second barrier above does not
        // intercept it. The pop closes only the route holding the first dialog.
        tap(first->no);
        QCOMPARE(awaitTask(std::move(firstResult)), std::optional<bool>(false));
        QVERIFY(!secondResult.isReady());
        QVERIFY(second->isVisible());
        tap(second->yes);
        QCOMPARE(awaitTask(std::move(secondResult)), std::optional<bool>(true));
    }

    void aSecondPopOfAClosedDialogDoesNothing()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> first, second;
        auto firstResult = showDialog<bool>(app.key.currentContext(), promptBuilder("First", &first));
        auto secondResult = showDialog<bool>(app.key.currentContext(), promptBuilder("Second", &second));
        // The state is taken from the second dialog. Its second pop finds that route already
        // closed and does nothing, so the first dialog stays open.
        NavigatorState fromSecond = Navigator::of(second->yes);
        fromSecond.pop(true);
        fromSecond.pop(false);  // a double click, say
        QCOMPARE(awaitTask(std::move(secondResult)), std::optional<bool>(true));
        QVERIFY(!firstResult.isReady());
        QCOMPARE(app.navigator()->routeNames(), (QStringList{"/home", ""}));
    }

    void aResultOfAnotherTypeFailsTheTask()
    {
        App app;
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<QString>(app.key.currentContext(), promptBuilder("Close?", &prompt));
        // The task expects a QString, so the bool result fails the task with StateError.
        tap(prompt->yes);  // pops a bool
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(std::move(result)));
    }

    void withoutANavigatorTheTaskFails()
    {
        QLabel alone;
        bool built = false;
        // There is no navigator above the label, so the task fails and the builder never runs.
        auto result = showDialog<bool>(&alone, [&](QWidget *parent) {
            built = true;
            return new QLabel("x", parent);
        });
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(std::move(result)));
        QVERIFY(!built);
    }

    void aNavigatorThatGoesAwayEndsItsDialogsWithoutAResult()
    {
        auto app = std::make_unique<App>();
        QVERIFY(pumpFrames());
        QPointer<Prompt> prompt;
        auto result = showDialog<bool>(app->key.currentContext(), promptBuilder("Close?", &prompt));
        // Destroying the App tears down the engine and the navigator. The pending dialog then ends
        // with an empty result instead of hanging.
        app.reset();
        QCOMPARE(awaitTask(std::move(result)), std::optional<bool>());
    }

    void theDialogSurface()
    {
        Dialog dialog;
        // Defaults checked: minimum width 280 and corner radius 28.
        QCOMPARE(dialog.minimumWidth(), 280);
        QCOMPARE(dialog.cornerRadius(), 28.0);
        dialog.setCornerRadius(8);
        QCOMPARE(dialog.cornerRadius(), 8.0);
        auto *content = new QLabel("content");
        dialog.setChild(content);
        QCOMPARE(dialog.child(), content);
        // setChild reparents the content into the dialog.
        QCOMPARE(content->parentWidget(), &dialog);
    }
};

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
