#pragma once
// Modal dialogs over the app's navigator. showDialog pushes a route with a
// barrier over the whole navigator and the built widget centred on it:
//   - Navigator::of(a widget inside the dialog).pop(value) closes it with value;
//   - a click on the barrier (or Escape) closes it without a result.
// Dialogs stack: each new one goes above the others and resolves on its own.

#include "toolkit/build_context.h"
#include "toolkit/completer.h"
#include "toolkit/errors.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <optional>

// Makes the dialog's widget; the context is the widget to use as its parent.
using DialogBuilder = std::function<QWidget *(BuildContext context)>;

namespace toolkit::detail {
// Pushes the dialog route at once; the completer gets its result. Throws
// StateError when the context has no navigator.
Completer<std::optional<std::any>> pushDialogRoute(const BuildContext &context, const DialogBuilder &builder,
                                                   bool barrierDismissible);
}  // namespace toolkit::detail

// The dialog is shown before this returns; the task gives the value it was
// closed with, or nothing when it was dismissed. A value of another type than T
// ends the task with StateError.
template <typename T>
QCoro::Task<std::optional<T>> showDialog(BuildContext context, DialogBuilder builder,
                                         bool barrierDismissible = true)
{
    Completer<std::optional<std::any>> closed =
        toolkit::detail::pushDialogRoute(context, builder, barrierDismissible);
    std::optional<std::any> result = co_await closed.future();
    if (!result)
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    throw StateError("A dialog was closed with a result of another type.");
}

// The Material dialog's surface: a raised, rounded panel holding one widget.
// At least 280 wide.
class Dialog : public QWidget {
    Q_OBJECT
public:
    explicit Dialog(QWidget *parent = nullptr);

    // Takes ownership; the old child is deleted.
    void setChild(QWidget *child);
    QWidget *child() const { return child_.data(); }

    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return cornerRadius_; }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return backgroundColor_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> child_;
    qreal cornerRadius_ = 28;  // the Material 3 default shape
    QColor backgroundColor_;
};
