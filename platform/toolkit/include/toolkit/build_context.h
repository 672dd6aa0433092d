#pragma once
// A widget's place in the tree, for the lookups (Navigator::of,
// ScaffoldMessenger::of, ProviderScope::containerOf). It follows the widget's
// life, so a context kept across a wait cannot reach a widget that is gone.

#include <QPointer>
#include <QWidget>

class BuildContext {
public:
    BuildContext() = default;
    BuildContext(QWidget *widget)
        : widget_(widget)
    {
    }  // NOLINT: implicit on purpose

    QWidget *widget() const { return widget_.data(); }
    // So builders and constructors may take a plain parent widget.
    operator QWidget *() const { return widget_.data(); }  // NOLINT: implicit on purpose
    bool mounted() const { return !widget_.isNull(); }

    // The nearest widget of type W at the context or above it; nullptr if none.
    template <typename W>
    W *findAncestorWidgetOfType() const
    {
        for (QWidget *w = widget_.data(); w; w = w->parentWidget()) {
            if (W *found = qobject_cast<W *>(w))
                return found;
        }
        return nullptr;
    }

private:
    QPointer<QWidget> widget_;
};
