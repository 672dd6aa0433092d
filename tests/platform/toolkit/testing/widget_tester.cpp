/*
 * Test helpers for toolkit widgets. TestEngine owns a FlutterEngine and shows its view at a given
 * size. pumpFrames runs the Qt event loop until the widgets binding has no frame scheduled. The
 * find, text and tap helpers work on plain QWidget trees: findWidgetByText and visibleTexts both
 * walk the tree through findWidgets and read text through widgetText, and tap clicks a widget's
 * centre through tapAt.
 */
#include "toolkit_testing/widget_tester.h"

#include "engine/flutter_engine.h"
#include "toolkit/binding.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QVariant>

// The view is shown and waited on so that tests start with an exposed window. A failed wait only
// warns, so the test goes on and may fail later.
TestEngine::TestEngine(QSize size)
    : engine_(std::make_unique<FlutterEngine>(QStringLiteral("/nonexistent")))
{
    FlutterView *view = engine_->view();
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        qWarning("The test engine's view was not exposed");
}

TestEngine::~TestEngine() = default;

FlutterView *TestEngine::view() const
{
    return engine_->view();
}

bool pumpFrames(std::chrono::milliseconds timeout)
{
    // Creates the binding if nothing has created it yet, so pumping works before any widget
    // exists.
    WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
    QDeadlineTimer deadline(timeout);
    // A do-while loop makes at least one pass even with a zero timeout: with 0 ms, events are
    // flushed once and the function returns false if a frame is still scheduled.
    do {
        // Each pass spends at most 50 ms processing events, so the deadline is checked regularly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents();
        // Closed routes and bars go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // This is checked after the flushes, so work posted by the last frame can schedule another
        // frame before the function reports that it has settled.
        if (!binding->hasScheduledFrame())
            return true;
    } while (!deadline.hasExpired());
    return false;
}

QString widgetText(const QWidget *widget)
{
    // Known Qt text widgets are read directly. Any other widget falls back to its "text" property,
    // and a widget without one gives an empty string because an invalid QVariant does not convert.
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->toPlainText();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return edit->toPlainText();
    const QVariant text = widget->property("text");
    return text.canConvert<QString>() ? text.toString() : QString();
}

QList<QWidget *> findWidgets(QWidget *root, const std::function<bool(QWidget *)> &matches, bool visibleOnly)
{
    QList<QWidget *> found;
    if (!root)
        return found;
    // The root itself comes first, then every descendant, because findChildren searches
    // recursively.
    QList<QWidget *> candidates{root};
    candidates += root->findChildren<QWidget *>();
    for (QWidget *widget : candidates) {
        // isVisibleTo(window) asks whether the widget would show if its window were shown, so
        // hidden subtrees are skipped even when the window is off screen. The root is always kept.
        if (visibleOnly && !widget->isVisibleTo(root->window()) && widget != root)
            continue;
        if (matches(widget))
            found.append(widget);
    }
    return found;
}

QWidget *findWidgetByText(QWidget *root, const QString &text, bool visibleOnly)
{
    const QList<QWidget *> found = findWidgets(
        root, [&](QWidget *w) { return widgetText(w) == text; }, visibleOnly);
    // Returns the first match in root-then-descendant order, or nullptr when nothing matches.
    return found.isEmpty() ? nullptr : found.first();
}

QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    // Widgets with empty text are left out, so the list holds only readable strings.
    for (QWidget *widget : findWidgets(root, [](QWidget *) { return true; })) {
        const QString text = widgetText(widget);
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

void tap(QWidget *widget)
{
    // rect() is in the widget's own coordinates, so the click lands on its centre.
    tapAt(widget, widget->rect().center());
}

void tapAt(QWidget *widget, QPoint position)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, position);
}
