/*
 * Hosts one child widget that fills the whole area and overlays queued snack bars, one at a time,
 * along the bottom edge. showSnackBar appends to a FIFO queue, and showNext pops the front entry,
 * builds the bar widget, places and raises it, and starts a single-shot timer for its duration.
 * When the timer fires, or a caller hides or clears, hideCurrentSnackBar deletes the bar, emits
 * the hidden signal with its text and moves on to the next entry. current_ and currentText_
 * describe the bar on screen, and each resize refits both the child and the bar.
 */
#include "toolkit/scaffold_messenger.h"

#include "toolkit/errors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace {

// The bar of a light Material 3 theme: the inverse surface (the light scheme's
// on-surface black) with text in its inverse (white), body-medium size.
constexpr QRgb kBarColor = 0xFF000000;
constexpr QRgb kTextColor = 0xFFFFFFFF;
constexpr int kFontPixelSize = 14;
constexpr int kLineHeight = 20;
constexpr int kPaddingHorizontal = 16;
constexpr int kPaddingVertical = 14;

class SnackBarWidget : public QWidget {
public:
    // Lays out a word-wrapped, plain-text label inside fixed padding, and gives the message to
    // assistive tools as the accessible name.
    SnackBarWidget(const QString &text, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName("SnackBar");
        // The bar fills its own background in paintEvent, so the style's background stays off.
        setAttribute(Qt::WA_StyledBackground, false);
        setAccessibleName(text);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(kPaddingHorizontal, kPaddingVertical, kPaddingHorizontal,
                                   kPaddingVertical);
        label_ = new QLabel(text, this);
        label_->setWordWrap(true);
        label_->setTextFormat(Qt::PlainText);  // a message is never markup
        QFont font = label_->font();
        font.setPixelSize(kFontPixelSize);
        label_->setFont(font);
        label_->setMinimumHeight(kLineHeight);
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(kTextColor));
        label_->setPalette(palette);
        layout->addWidget(label_);
    }

protected:
    // Only the background is painted here; the child label draws the text on top of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(kBarColor));
    }

private:
    QLabel *label_;
};

}  // namespace

ScaffoldMessenger::ScaffoldMessenger(QWidget *parent)
    : QWidget(parent)
{
    timer_.setSingleShot(true);
    // A coarse timer may fire early; the bar stays its full time.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ScaffoldMessenger::hideCurrentSnackBar);
}

// Unlike maybeOf, which returns null, this throws StateError for an unmounted context or when no
// ancestor messenger exists.
ScaffoldMessenger &ScaffoldMessenger::of(const BuildContext &context)
{
    if (!context.mounted())
        throw StateError("Looked up a ScaffoldMessenger from a widget that is gone.");
    ScaffoldMessenger *messenger = context.findAncestorWidgetOfType<ScaffoldMessenger>();
    if (!messenger)
        throw StateError("No ScaffoldMessenger found above the widget.");
    return *messenger;
}

ScaffoldMessenger *ScaffoldMessenger::maybeOf(const BuildContext &context)
{
    return context.findAncestorWidgetOfType<ScaffoldMessenger>();
}

// Returns the previous child, or nullptr when the same widget is passed again. The previous child
// is unparented only if it still belongs to this widget, so the caller takes it back without a
// parent.
QWidget *ScaffoldMessenger::setChild(QWidget *child)
{
    QWidget *old = child_.data();
    if (child == old)
        return nullptr;
    if (old && old->parentWidget() == this)
        old->setParent(nullptr);
    child_ = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }
    // Parenting and showing the new child stacks it on top, so the visible bar is raised again to
    // stay above it.
    if (current_)
        current_->raise();
    return old;
}

void ScaffoldMessenger::showSnackBar(const SnackBar &bar)
{
    queue_.push_back(bar);
    if (!current_)
        showNext();
}

void ScaffoldMessenger::hideCurrentSnackBar()
{
    timer_.stop();
    if (!current_)
        return;
    QWidget *bar = current_.data();
    // current_ is cleared before the signal, so a slot that reads currentSnackBarText sees no bar;
    // deleteLater defers the deletion to the event loop.
    current_ = nullptr;
    bar->hide();
    bar->deleteLater();
    // Moves the text out and empties the member in one step.
    const QString text = std::exchange(currentText_, QString());
    emit snackBarHidden(text);
    showNext();
}

void ScaffoldMessenger::clearSnackBars()
{
    queue_.clear();
    hideCurrentSnackBar();
}

QString ScaffoldMessenger::currentSnackBarText() const
{
    return current_ ? currentText_ : QString();
}

void ScaffoldMessenger::showNext()
{
    if (queue_.empty())
        return;
    SnackBar bar = queue_.front();
    queue_.pop_front();
    currentText_ = bar.content;
    current_ = new SnackBarWidget(bar.content, this);
    placeSnackBar();
    current_->show();
    current_->raise();
    timer_.start(bar.duration);
    emit snackBarShown(bar.content);
}

void ScaffoldMessenger::placeSnackBar()
{
    if (!current_)
        return;
    // heightForWidth gives the wrapped label's height at the full width, and a non-positive result
    // falls back to the size hint. The bar is pinned to the bottom and clamped at the top: a
    // 300-high messenger with a 48-high bar puts it at y = 252.
    const int height = current_->heightForWidth(width());
    const int barHeight = height > 0 ? height : current_->sizeHint().height();
    current_->setGeometry(0, std::max(0, this->height() - barHeight), width(), barHeight);
}

// After every resize the child keeps filling the area and the bar stays pinned to the new bottom
// edge.
void ScaffoldMessenger::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (child_)
        child_->setGeometry(rect());
    placeSnackBar();
}
