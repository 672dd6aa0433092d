// The close-confirmation prompt shown as a dialog over a navigator: its layout
// and look, and what Exit, Cancel and a click outside give.

#include "app/app_theme.h"
#include "async_testing/await_task.h"
#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_button.h"
#include "toolkit/async.h"
#include "toolkit/dialog.h"
#include "toolkit/material_app.h"
#include "toolkit_testing/widget_tester.h"
#include "widgets/disconnect_prompt.h"

#include <QLabel>
#include <QtTest>

namespace {

// The value is read as 0xAARRGGBB, so 0x8A000000 is black with alpha 0x8A.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// A 600 by 600 engine running a MaterialApp with one route, "/", showing a label. The navigator
// key gives showDialog a context to show over that route.
struct App {
    TestEngine engine{QSize(600, 600)};
    GlobalKey<NavigatorState> key;
    MaterialApp *app = new MaterialApp;

    App()
    {
        app->setRoutes({{"/", [](BuildContext c) { return new QLabel("page", c.widget()); }}});
        app->setInitialRoute("/");
        app->setNavigatorKey(&key);
        runApp(app);
    }
};

// result ends as true or false, or empty when the prompt is dismissed without a result. prompt
// becomes null once the prompt is deleted.
struct Shown {
    QCoro::Task<std::optional<bool>> result;
    QPointer<DisconnectPrompt> prompt;
};

Shown showPrompt(App &app, DisconnectPrompt::ConfirmCallback onConfirm,
                 const QString &title = "Closure confirmation",
                 const QString &message = "Any active connections will be closed.")
{
    QPointer<DisconnectPrompt> made;
    // made is captured by reference, so it holds the prompt only if showDialog runs the builder
    // before returning, which the return below depends on.
    auto result = showDialog<bool>(app.key.currentContext(), [&](BuildContext context) {
        made = new DisconnectPrompt(onConfirm, title, message, context.widget());
        return made.data();
    });
    return {std::move(result), made};
}

}  // namespace

class TestDisconnectPrompt : public QObject {
    Q_OBJECT
private slots:
    // Each test runs under the light theme, and the fallback theme is restored after it so that no
    // theme carries over to the next test.
    void init() { applyTheme(AppTheme::lightTheme()); }
    void cleanup() { applyTheme(ThemeData::fallback()); }

    void layoutAndLook()
    {
        App app;
        QVERIFY(pumpFrames());
        Shown shown = showPrompt(app, {});
        QVERIFY(pumpFrames());
        DisconnectPrompt *prompt = shown.prompt;
        QCOMPARE(prompt->width(), 400);
        QCOMPARE(prompt->cornerRadius(), 8.0);
        // 24 of padding on each side leaves 352 for the content.
        QCOMPARE(prompt->messageLabel()->width(), 352);
        QCOMPARE(prompt->messageLabel()->x(), 24);
        QCOMPARE(prompt->titleLabel()->text(), QString("Closure confirmation"));
        QCOMPARE(prompt->messageLabel()->text(), QString("Any active connections will be closed."));

        // Title row: icon, 8 of gap, title; below: 16, message, 24, buttons at the end.
        QCOMPARE(prompt->icon()->codePoint(), MaterialIcons::warning);
        QCOMPARE(prompt->icon()->color(), argb(0xFF009FE3));
        // geometry().right() is x + width - 1, so adding 1 gives the first column after the icon.
        // For example, an icon at x 24 and 24 wide has right 47, which puts the title at 48 + 8 =
        // 56.
        QCOMPARE(prompt->titleLabel()->x(), prompt->icon()->geometry().right() + 1 + 8);
        QCOMPARE(prompt->messageLabel()->y(),
                 std::max(prompt->titleLabel()->geometry().bottom(), prompt->icon()->geometry().bottom()) +
                     1 + 16);
        // The exit button ends 24 short of the prompt's right edge, at 376, and sits 12 to the
        // right of the cancel button.
        QCOMPARE(prompt->exitButton()->geometry().right() + 1, 400 - 24);
        QCOMPARE(prompt->exitButton()->x(), prompt->cancelButton()->geometry().right() + 1 + 12);

        const ThemeData theme = AppTheme::lightTheme();
        QCOMPARE(prompt->titleLabel()->palette().color(QPalette::WindowText), argb(0xFF009FE3));
        QCOMPARE(prompt->titleLabel()->font().weight(), QFont::Bold);
        QCOMPARE(prompt->messageLabel()->palette().color(QPalette::WindowText), argb(0x8A000000));
        // The message font's pixel size is the light theme's bodyMedium size, rounded.
        QCOMPARE(prompt->messageLabel()->font().pixelSize(), qRound(*theme.textTheme.bodyMedium.fontSize));

        QCOMPARE(prompt->cancelButton()->text(), QString("Cancel"));
        QCOMPARE(prompt->exitButton()->text(), QString("Exit"));
        QCOMPARE(prompt->exitButton()->currentBackgroundColor(), argb(0xFFD32F2F));
        QCOMPARE(prompt->exitButton()->currentForegroundColor(), argb(0xFFFFFFFF));
        const ButtonStyle exit = prompt->exitButton()->effectiveStyle();
        QCOMPARE(*exit.padding, QMarginsF(0, 16, 0, 16));
        QCOMPARE(*exit.cornerRadius, 10.0);
    }

    void longTextsWrap()
    {
        App app;
        QVERIFY(pumpFrames());
        // repeated(2) gives two copies of the sentence, too long for one line in the title's
        // width.
        const QString title = QString("A very long title that cannot possibly fit on one line ").repeated(2);
        const QString message =
            QString("Any active connections will be closed, every one of them. ").repeated(4);
        Shown shown = showPrompt(app, {}, title, message);
        QVERIFY(pumpFrames());
        DisconnectPrompt *prompt = shown.prompt;
        QCOMPARE(prompt->width(), 400);
        // The title wraps in what the icon and the gap leave of 352.
        QCOMPARE(prompt->titleLabel()->width(), 352 - prompt->icon()->width() - 8);
        const int titleLine = QFontMetrics(prompt->titleLabel()->font()).lineSpacing();
        // Line spacing from the label's own font makes at least two lines the test for wrapping.
        QVERIFY(prompt->titleLabel()->height() >= 2 * titleLine);
        QCOMPARE(prompt->messageLabel()->width(), 352);
        const int messageLine = QFontMetrics(prompt->messageLabel()->font()).lineSpacing();
        QVERIFY(prompt->messageLabel()->height() >= 2 * messageLine);
        // Everything stays inside the dialog.
        QVERIFY(prompt->exitButton()->geometry().bottom() < prompt->height());
    }

    void exitRunsTheCallbackOnceAndClosesWithTrueAtOnce()
    {
        App app;
        QVERIFY(pumpFrames());
        int calls = 0;
        // Never completed until the end of the test, so the callback stays suspended after its
        // first step.
        Completer<bool> never;  // the callback waits for it
        bool callbackFinished = false;
        Shown shown = showPrompt(app, [&]() -> QCoro::Task<> {
            ++calls;
            co_await never.future();
            callbackFinished = true;
        });
        QVERIFY(pumpFrames());
        tap(shown.prompt->exitButton());
        // The callback has already run up to its first await when the tap returns.
        QCOMPARE(calls, 1);
        // The prompt's result is true although the callback has not finished.
        QCOMPARE(awaitTask(std::move(shown.result)), std::optional<bool>(true));
        QVERIFY(!callbackFinished);
        QCOMPARE(calls, 1);
        // The prompt's route is gone, leaving only "/".
        QCOMPARE(app.app->navigator()->routeNames(), QStringList{"/"});
        // The callback outlives the prompt and still runs to its end.
        QVERIFY(pumpFrames());
        QVERIFY(shown.prompt.isNull());
        never.complete(true);
        // QTRY_VERIFY keeps handling events until the resumed callback sets the flag or the
        // default timeout ends.
        QTRY_VERIFY(callbackFinished);
    }

    void cancelClosesWithFalseWithoutTheCallback()
    {
        App app;
        QVERIFY(pumpFrames());
        int calls = 0;
        Shown shown = showPrompt(app, [&]() -> QCoro::Task<> {
            ++calls;
            co_return;
        });
        QVERIFY(pumpFrames());
        tap(shown.prompt->cancelButton());
        // The result is false, and the callback never starts.
        QCOMPARE(awaitTask(std::move(shown.result)), std::optional<bool>(false));
        QCOMPARE(calls, 0);
    }

    void aClickOutsideDismissesWithoutAResult()
    {
        App app;
        QVERIFY(pumpFrames());
        int calls = 0;
        Shown shown = showPrompt(app, [&]() -> QCoro::Task<> {
            ++calls;
            co_return;
        });
        QVERIFY(pumpFrames());
        // A point near the top-left corner of the dialog route, outside the 400-wide prompt.
        tapAt(app.app->navigator()->topRoute(), QPoint(5, 5));
        // An empty optional: a click outside the prompt gives neither true nor false.
        QCOMPARE(awaitTask(std::move(shown.result)), std::optional<bool>());
        QCOMPARE(calls, 0);
    }
};

// Unlike the reader's test, this one needs an application object for its widgets.
QTEST_MAIN(TestDisconnectPrompt)
#include "tst_disconnect_prompt.moc"
