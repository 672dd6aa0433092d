/*
 * Shows the log read-only and selectable, with a placeholder while it is empty. When a new log
 * only extends the shown text, it inserts just the added part, so the reader's selection survives.
 * animateToEnd scrolls to the bottom with an ease-out animation and reuses one animation object.
 */
#include "screens/log_view.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// How much of the shown log's end is remembered to recognise a later log as an extension.
constexpr qsizetype kTailLength = 64;
constexpr int kPadding = 12;
constexpr int kFontSize = 14;
constexpr QRgb kTextColor = 0xDD000000;

// Material's ease-out: cubic (0.0, 0.0, 0.58, 1.0).
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

LogView::LogView(const QString &placeholder, QWidget *parent)
    : QPlainTextEdit(parent)
    , placeholder_(placeholder)
{
    setReadOnly(true);
    // Selectable by mouse and keyboard, without a blinking cursor.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursorWidth(0);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a field: no fill or outline of the theme's fields.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0;"
                                 " color: rgba(0, 0, 0, 221); }"));
    document()->setDocumentMargin(kPadding);
    QFont textFont = font();
    textFont.setPixelSize(kFontSize);
    setFont(textFont);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(kTextColor));
    setPalette(palette);
    setLog(QStringView());
}

void LogView::setLog(QStringView log)
{
    if (log.isEmpty()) {
        if (!showsPlaceholder_) {
            setPlainText(placeholder_);
            showsPlaceholder_ = true;
            shownLength_ = 0;
            shownTail_.clear();
        }
        return;
    }
    // An extension is at least as long and holds the remembered tail at the same place. With 100
    // characters shown and a 64-character tail, positions 36 to 99 of the new log must equal it.
    const bool extends = !showsPlaceholder_ && log.size() >= shownLength_ &&
                         log.mid(shownLength_ - shownTail_.size(), shownTail_.size()) == shownTail_;
    if (extends && log.size() == shownLength_)
        return;
    if (extends) {
        // Insert at the end of the document without moving the reader's selection.
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(log.sliced(shownLength_).toString());
    } else {
        setPlainText(log.toString());
    }
    showsPlaceholder_ = false;
    shownLength_ = log.size();
    // right keeps the whole log when it is shorter than 64 characters, so the tail's start is
    // never before position 0.
    shownTail_ = log.right(kTailLength).toString();
}

int LogView::maxScrollExtent() const
{
    return verticalScrollBar()->maximum();
}

void LogView::animateToEnd()
{
    QScrollBar *bar = verticalScrollBar();
    // A running scroll is stopped and restarted from the current value, so repeated calls never
    // run two animations.
    if (scroll_)
        scroll_->stop();
    else
        scroll_ = new QPropertyAnimation(bar, "value", this);
    scroll_->setDuration(kScrollDurationMs);
    scroll_->setEasingCurve(easeOut());
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(bar->maximum());
    scroll_->start();
}
