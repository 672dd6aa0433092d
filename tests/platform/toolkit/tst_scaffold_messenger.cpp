// Message bars: shown at the bottom for their time, then gone; queued in order.

#include "toolkit/material_app.h"
#include "toolkit/scaffold_messenger.h"
#include "toolkit_testing/widget_tester.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Fixture: a fixed 800x600 engine and an app whose single route /home is a label. Every test pumps
// a frame before looking up the messenger from the current page.
struct App {
    TestEngine engine{QSize(800, 600)};
    MaterialApp *app = new MaterialApp;

    App()
    {
        app->setRoutes({{"/home", [](BuildContext c) { return new QLabel("home page", c.widget()); }}});
        app->setInitialRoute("/home");
        runApp(app);
    }
    // The navigator's current page, used as the starting widget for ScaffoldMessenger::of.
    QWidget *page() const { return app->navigator()->currentPage(); }
};

}  // namespace

class TestScaffoldMessenger : public QObject {
    Q_OBJECT

private slots:
    // With the default duration, the hidden signal must arrive after at least 4 s and within the 6
    // s wait, carrying the bar's text. Before that, the bar spans the view's width and sits on the
    // messenger's bottom edge.
    void aBarShowsItsTextAtTheBottomForFourSeconds()
    {
        App app;
        QVERIFY(pumpFrames());
        ScaffoldMessenger &messenger = ScaffoldMessenger::of(app.page());
        QElapsedTimer clock;
        clock.start();
        messenger.showSnackBar(QString("Logs copied to clipboard"));

        QWidget *bar = messenger.currentSnackBar();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QCOMPARE(messenger.currentSnackBarText(), QString("Logs copied to clipboard"));
        QVERIFY(findWidgetByText(app.engine.view(), "Logs copied to clipboard"));
        QCOMPARE(bar->width(), app.engine.view()->width());
        QCOMPARE(bar->geometry().bottom(), messenger.rect().bottom());
        QVERIFY(bar->height() >= 48);

        QSignalSpy hidden(&messenger, &ScaffoldMessenger::snackBarHidden);
        QVERIFY(hidden.wait(6000));
        QVERIFY(clock.elapsed() >= 4000);
        QCOMPARE(hidden.first().first().toString(), QString("Logs copied to clipboard"));
        QVERIFY(!messenger.currentSnackBar());
        // After hiding, a pumped frame must also remove the label from the widget tree.
        QVERIFY(pumpFrames());
        QVERIFY(!findWidgetByText(app.engine.view(), "Logs copied to clipboard", false));
    }

    // Three 300 ms bars: only the first shows and two wait. snackBarShown fires in queue order
    // until all three have shown and none remains.
    void aNewBarWaitsForTheOneShowing()
    {
        App app;
        QVERIFY(pumpFrames());
        ScaffoldMessenger &messenger = ScaffoldMessenger::of(app.page());
        QSignalSpy shown(&messenger, &ScaffoldMessenger::snackBarShown);
        messenger.showSnackBar(SnackBar("first", 300ms));
        messenger.showSnackBar(SnackBar("second", 300ms));
        messenger.showSnackBar(SnackBar("third", 300ms));
        QCOMPARE(messenger.currentSnackBarText(), QString("first"));
        QCOMPARE(messenger.waitingSnackBarCount(), 2);

        QTRY_COMPARE(shown.size(), 3);
        QCOMPARE(shown.at(1).first().toString(), QString("second"));
        QCOMPARE(shown.at(2).first().toString(), QString("third"));
        QTRY_VERIFY(!messenger.currentSnackBar());
    }

    // hideCurrentSnackBar promotes the next waiting bar at once, without a frame. clearSnackBars
    // empties both the current bar and the queue.
    void hidingTheCurrentBarShowsTheNext()
    {
        App app;
        QVERIFY(pumpFrames());
        ScaffoldMessenger &messenger = ScaffoldMessenger::of(app.page());
        messenger.showSnackBar("first");
        messenger.showSnackBar("second");
        messenger.hideCurrentSnackBar();
        QCOMPARE(messenger.currentSnackBarText(), QString("second"));
        messenger.clearSnackBars();
        QVERIFY(!messenger.currentSnackBar());
        QCOMPARE(messenger.waitingSnackBarCount(), 0);
    }

    // Markup is shown literally: the label uses the plain-text format, so the tags stay in its
    // text.
    void theTextIsShownAsPlainText()
    {
        App app;
        QVERIFY(pumpFrames());
        ScaffoldMessenger &messenger = ScaffoldMessenger::of(app.page());
        messenger.showSnackBar(QString("<b>HTTP Code: 500</b>"));
        auto *label = messenger.currentSnackBar()->findChild<QLabel *>();
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QString("<b>HTTP Code: 500</b>"));
    }

    // Resizing to 500x400 reaches the bar only after events are processed, hence QTRY. The bottom
    // is 399 because QRect::bottom is the height minus one.
    void theBarFollowsTheViewsSize()
    {
        App app;
        QVERIFY(pumpFrames());
        ScaffoldMessenger &messenger = ScaffoldMessenger::of(app.page());
        messenger.showSnackBar(QString("resize me"));
        app.engine.view()->resize(500, 400);
        QTRY_COMPARE(messenger.currentSnackBar()->width(), 500);
        QCOMPARE(messenger.currentSnackBar()->geometry().bottom(), 399);
    }

    // of throws StateError where maybeOf returns null. A context whose widget went out of scope
    // also makes of throw.
    void lookupsOutsideTheTreeFail()
    {
        QLabel alone;
        QVERIFY_THROWS_EXCEPTION(StateError, ScaffoldMessenger::of(&alone));
        QVERIFY(!ScaffoldMessenger::maybeOf(&alone));
        BuildContext gone;
        {
            QLabel shortLived;
            gone = BuildContext(&shortLived);
        }
        QVERIFY_THROWS_EXCEPTION(StateError, ScaffoldMessenger::of(gone));
    }
};

QTEST_MAIN(TestScaffoldMessenger)
#include "tst_scaffold_messenger.moc"
