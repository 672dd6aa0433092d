#pragma once
// The provider scope at the root of the widget tree, and the widgets that watch
// providers: a ConsumerWidget's build() watches providers through its WidgetRef
// and runs again in the frame after any watched state value is replaced.

#include "toolkit/binding.h"
#include "toolkit/build_context.h"
#include "toolkit/provider.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// Holds the one ProviderContainer of its subtree; when the scope goes, its child
// goes first, then the container disposes its notifiers.
class ProviderScope : public QWidget {
    Q_OBJECT
public:
    explicit ProviderScope(QWidget *child = nullptr, QWidget *parent = nullptr);
    ~ProviderScope() override;

    // Replaces the child (the scope takes ownership; the old one is deleted).
    void setChild(QWidget *child);
    QWidget *child() const { return child_.data(); }

    ProviderContainer &container() { return container_; }

    // The container of the nearest scope at or above the context; throws StateError
    // when there is none or the context's widget is gone.
    static ProviderContainer &containerOf(const BuildContext &context);

private:
    ProviderContainer container_;
    QPointer<QWidget> child_;
};

// A widget's way to the providers of its scope.
class WidgetRef {
public:
    // onChange runs, synchronously, after each replacement of a watched value.
    WidgetRef(QWidget *owner, std::function<void()> onChange);
    WidgetRef(const WidgetRef &) = delete;
    WidgetRef &operator=(const WidgetRef &) = delete;
    ~WidgetRef();

    // The current value, and a subscription that lasts while later builds keep watching.
    template <typename N, typename S>
    S watch(const StateNotifierProvider<N, S> &provider)
    {
        N &notifier = container().notifierOf(provider);
        subscribe(provider, notifier);
        return notifier.debugState();
    }
    template <typename N, typename S>
    S read(const StateNotifierProvider<N, S> &provider)
    {
        return container().read(provider);
    }
    template <typename N, typename S>
    N &read(NotifierOf<N, S> notifier)
    {
        return container().read(notifier);
    }

    ProviderContainer &container() const;

    // Brackets a build: subscriptions that the build did not watch again end.
    void beginBuild();
    void endBuild();

private:
    void subscribe(const ProviderBase &provider, StateNotifierBase &notifier);

    struct Subscription {
        const ProviderBase *provider;
        std::weak_ptr<StateNotifierBase> notifier;
        RemoveListener remove;
        bool watched;
    };
    QWidget *owner_;
    std::function<void()> onChange_;
    std::vector<Subscription> subscriptions_;
};

// Base of the screens: build() makes or updates the content from the providers'
// values, watching them through ref(); it runs in the first frame after the
// widget is made and in the frame after each replacement of a watched value
// (several replacements before that frame give one build with the latest values).
// Make it with its parent, so the constructor can already read providers.
class ConsumerWidget : public BuildableWidget {
    Q_OBJECT
public:
    explicit ConsumerWidget(QWidget *parent = nullptr);

    WidgetRef &ref() { return ref_; }

protected:
    virtual void build(WidgetRef &ref) = 0;

private:
    void rebuild() final;
    WidgetRef ref_;
};
