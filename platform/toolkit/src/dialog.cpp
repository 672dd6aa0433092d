/*
 * Shows a modal dialog as an overlay route of the nearest Navigator. pushDialogRoute builds a
 * DialogRouteWidget, which paints a translucent barrier over the navigator, asks the builder for
 * the dialog and centres it inside fixed insets. The returned completer completes when the
 * navigator pops the route, with the result of the pop, or with nullopt when the barrier or Escape
 * closes it. Barrier taps and Escape close it only when barrierDismissible is set. Dialog is a
 * plain rounded panel that a builder can return.
 */
#include "toolkit/dialog.h"

#include "toolkit/navigator.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The barrier's colour: black at 54 per cent.
constexpr QRgb kBarrierColor = 0x8A000000;
// Room kept free around a dialog.
constexpr int kInsetHorizontal = 40;
constexpr int kInsetVertical = 24;

// The route's widget: the barrier over the navigator, the dialog centred on it.
class DialogRouteWidget : public QWidget {
public:
    DialogRouteWidget(bool barrierDismissible)
        : barrierDismissible_(barrierDismissible)
    {
        setFocusPolicy(Qt::StrongFocus);
        // Mouse events on the route do not travel on to the navigator and the page beneath it.
        setAttribute(Qt::WA_NoMousePropagation);
    }

    void setDialog(QWidget *dialog)
    {
        dialog_ = dialog;
        if (dialog->parentWidget() != this)
            dialog->setParent(this);
        dialog->show();
        placeDialog();
    }

protected:
    bool event(QEvent *event) override
    {
        // The dialog's size hint changed.
        if (event->type() == QEvent::LayoutRequest)
            placeDialog();
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeDialog();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(kBarrierColor));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // A tap counts only when both press and release land outside the dialog, so a drag that
        // starts in the dialog and ends on the barrier does not close it.
        pressedOnBarrier_ = onBarrier(event->position().toPoint());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const bool tap = pressedOnBarrier_ && onBarrier(event->position().toPoint());
        pressedOnBarrier_ = false;
        event->accept();
        // Only the left button closes the route; other buttons are still accepted and go no
        // further.
        if (tap && event->button() == Qt::LeftButton)
            dismiss();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Escape reaches this handler because pushOverlayRoute gives the route focus.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            dismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // With no dialog set, the whole route counts as barrier.
    bool onBarrier(QPoint pos) const { return !dialog_ || !dialog_->geometry().contains(pos); }

    void dismiss()
    {
        if (!barrierDismissible_)
            return;
        // The route only closes when its parent is a Navigator, which pushOverlayRoute makes it.
        if (auto *navigator = qobject_cast<Navigator *>(parentWidget()))
            navigator->popRouteWidget(this, std::nullopt);
    }

    void placeDialog()
    {
        if (!dialog_)
            return;
        // For an 800x600 route the area is 720x552. A dialog hinting 1000x300 gets width 720, then
        // its height from heightForWidth(720) or 300, capped at 552, and is centred. The area
        // limit is applied after the minimums, so on a small route it wins over them.
        const QRect area =
            rect().adjusted(kInsetHorizontal, kInsetVertical, -kInsetHorizontal, -kInsetVertical);
        const QSize hint = dialog_->sizeHint().expandedTo(dialog_->minimumSizeHint());
        int width = std::max(hint.width(), dialog_->minimumWidth());
        width = std::min({width, std::max(area.width(), 0), dialog_->maximumWidth()});
        int height = dialog_->hasHeightForWidth() ? dialog_->heightForWidth(width) : hint.height();
        height = std::max(height, dialog_->minimumHeight());
        height = std::min({height, std::max(area.height(), 0), dialog_->maximumHeight()});
        QRect geometry(0, 0, width, height);
        geometry.moveCenter(rect().center());
        dialog_->setGeometry(geometry);
    }

    QPointer<QWidget> dialog_;
    bool barrierDismissible_;
    bool pressedOnBarrier_ = false;
};

}  // namespace

namespace toolkit::detail {

Completer<std::optional<std::any>> pushDialogRoute(const BuildContext &context, const DialogBuilder &builder,
                                                   bool barrierDismissible)
{
    // Navigator::of throws StateError when the context is gone or has no navigator above it.
    Navigator &navigator = *Navigator::of(context).navigator();
    Completer<std::optional<std::any>> closed;
    // Parented before the builder runs, so the builder's context can find the navigator and the
    // scopes above it.
    auto *route = new DialogRouteWidget(barrierDismissible);
    route->setParent(&navigator);
    QWidget *dialog = nullptr;
    // If the builder throws or gives no widget, the route is deleted and nothing is pushed.
    try {
        dialog = builder(BuildContext(route));
    } catch (...) {
        delete route;
        throw;
    }
    if (!dialog) {
        delete route;
        throw StateError("The dialog's builder gave no widget.");
    }
    route->setDialog(dialog);
    // The callback completes the awaited result with whatever the pop passes.
    navigator.pushOverlayRoute(
        route, [closed](std::optional<std::any> result) mutable { closed.complete(std::move(result)); });
    return closed;
}

}  // namespace toolkit::detail

Dialog::Dialog(QWidget *parent)
    : QWidget(parent)
    , backgroundColor_(Qt::white)
{
    setMinimumWidth(280);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // With no margins or spacing, the child fills the panel; setChild adds it to this layout.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Dialog::setChild(QWidget *child)
{
    if (child == child_)
        return;
    // The previous child is deleted, so callers must not keep using it; passing the current child
    // does nothing.
    delete child_.data();
    child_ = child;
    if (child)
        layout()->addWidget(child);
}

void Dialog::setCornerRadius(qreal radius)
{
    cornerRadius_ = radius;
    update();
}

void Dialog::setBackgroundColor(const QColor &color)
{
    backgroundColor_ = color;
    update();
}

void Dialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Antialiasing smooths the rounded corners; the area outside the path is not painted.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, backgroundColor_);
}
