/*
 * Hosts a ProviderContainer for the widgets beneath it; containerOf finds it by walking up from a
 * context. WidgetRef records which providers a widget read during a build: beginBuild clears the
 * marks, subscribe marks a provider or adds a change listener, and endBuild drops the listeners of
 * providers not read again. ConsumerWidget wires these calls around build, so a change of any
 * watched notifier marks the widget for another build.
 */
#include "toolkit/provider_scope.h"

#include "toolkit/errors.h"

#include <QVBoxLayout>

#include <algorithm>
#include <utility>

ProviderScope::ProviderScope(QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
}

ProviderScope::~ProviderScope()
{
    // The widgets below go before the notifiers they watch, so a screen is
    // gone by the time its notifier is disposed and never sees a dead one.
    delete child_.data();
    // Other direct child widgets go too, still before the container is disposed.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    container_.dispose();
}

void ProviderScope::setChild(QWidget *child)
{
    if (child == child_)
        return;
    delete child_.data();
    child_ = child;
    if (child) {
        layout()->addWidget(child);
        child->show();
    }
}

ProviderContainer &ProviderScope::containerOf(const BuildContext &context)
{
    if (!context.mounted())
        throw StateError("Looked up a ProviderScope from a widget that is gone.");
    ProviderScope *scope = context.findAncestorWidgetOfType<ProviderScope>();
    if (!scope)
        throw StateError("No ProviderScope found above the widget.");
    return scope->container();
}

WidgetRef::WidgetRef(QWidget *owner, std::function<void()> onChange)
    : owner_(owner)
    , onChange_(std::move(onChange))
{
}

WidgetRef::~WidgetRef()
{
    for (Subscription &subscription : subscriptions_)
        subscription.remove();
}

ProviderContainer &WidgetRef::container() const
{
    return ProviderScope::containerOf(BuildContext(owner_));
}

void WidgetRef::subscribe(const ProviderBase &provider, StateNotifierBase &notifier)
{
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                           [&](const Subscription &s) { return s.provider == &provider; });
    if (it != subscriptions_.end()) {
        // If the notifier is gone, lock() yields null, so the old subscription is replaced as if
        // the notifier belonged to another container.
        if (it->notifier.lock().get() == &notifier) {
            it->watched = true;
            return;
        }
        it->remove();  // a notifier of another container
        subscriptions_.erase(it);
    }
    // The owner's onChange may end this subscription; it is copied for the call.
    RemoveListener remove = notifier.addChangeListener([onChange = onChange_] { onChange(); });
    // weak_from_this is empty for a notifier that no shared_ptr owns.
    subscriptions_.push_back({&provider, notifier.weak_from_this(), std::move(remove), true});
}

void WidgetRef::beginBuild()
{
    for (Subscription &subscription : subscriptions_)
        subscription.watched = false;
}

void WidgetRef::endBuild()
{
    std::erase_if(subscriptions_, [](Subscription &subscription) {
        if (subscription.watched)
            return false;
        subscription.remove();
        return true;
    });
}

ConsumerWidget::ConsumerWidget(QWidget *parent)
    : BuildableWidget(parent)
    , ref_(this, [this] { markNeedsBuild(); })
{
}

void ConsumerWidget::rebuild()
{
    ref_.beginBuild();
    try {
        build(ref_);
    } catch (...) {
        // endBuild also runs when build throws, so providers read before the throw stay watched
        // and the rest are dropped.
        ref_.endBuild();
        throw;
    }
    ref_.endBuild();
}
