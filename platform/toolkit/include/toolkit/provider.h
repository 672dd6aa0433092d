#pragma once
// Global providers, declared once, and the container that creates their
// notifiers lazily on the first read and disposes them when its scope ends:
//
//   inline const StateNotifierProvider<CounterNotifier, int> counterProvider{
//       [](Ref &) { return std::make_unique<CounterNotifier>(); }};
//   container.read(counterProvider);             // the current state value
//   container.read(counterProvider.notifier());  // the notifier
//
// Main thread only.

#include "toolkit/state_notifier.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class ProviderContainer;
template <typename N, typename S>
class StateNotifierProvider;

// What `provider.notifier()` gives: read through it, a container gives the notifier.
template <typename N, typename S>
struct NotifierOf {
    const StateNotifierProvider<N, S> *provider;
};

// Handed to a provider's create function.
class Ref {
public:
    explicit Ref(ProviderContainer &container)
        : container_(container)
    {
    }
    ProviderContainer &container() const { return container_; }
    template <typename N, typename S>
    S read(const StateNotifierProvider<N, S> &provider) const;
    template <typename N, typename S>
    N &read(NotifierOf<N, S> notifier) const;

private:
    ProviderContainer &container_;
};

// A provider is only an identity and a create function; its notifier lives in a container.
class ProviderBase {
public:
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    virtual ~ProviderBase() = default;

protected:
    ProviderBase() = default;

private:
    friend class ProviderContainer;
    virtual std::shared_ptr<StateNotifierBase> createNotifier(Ref &ref) const = 0;
};

template <typename N, typename S>
class StateNotifierProvider : public ProviderBase {
public:
    // May return a std::unique_ptr<N> as well.
    using Create = std::function<std::shared_ptr<N>(Ref &)>;

    explicit StateNotifierProvider(Create create)
        : create_(std::move(create))
    {
    }

    NotifierOf<N, S> notifier() const { return {this}; }

private:
    std::shared_ptr<StateNotifierBase> createNotifier(Ref &ref) const override
    {
        static_assert(std::is_base_of_v<StateNotifier<S>, N>, "N must be a StateNotifier<S>");
        std::shared_ptr<N> notifier = create_(ref);
        if (!notifier)
            throw StateError("A provider's create function gave no notifier");
        return notifier;
    }

    Create create_;
};

class ProviderContainer {
public:
    ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;
    ~ProviderContainer();

    // The current state value; the first read of a provider creates its notifier.
    template <typename N, typename S>
    S read(const StateNotifierProvider<N, S> &provider)
    {
        return notifierOf(provider).debugState();
    }
    template <typename N, typename S>
    N &read(NotifierOf<N, S> notifier)
    {
        return notifierOf(*notifier.provider);
    }

    // Calls the listener with the new value after every replacement (creating the
    // notifier first when needed).
    template <typename N, typename S>
    RemoveListener listen(const StateNotifierProvider<N, S> &provider,
                          std::type_identity_t<std::function<void(const S &)>> listener,
                          bool fireImmediately = false)
    {
        return notifierOf(provider).addListener(std::move(listener), fireImmediately);
    }

    // Whether the provider's notifier has been created here.
    bool exists(const ProviderBase &provider) const;

    // An override, as a scope's overrides give it (tests): the provider's
    // notifier in this container comes from `create` instead of the provider's
    // own function. Throws StateError once the provider has been read here.
    template <typename N, typename S>
    void overrideWith(const StateNotifierProvider<N, S> &provider,
                      typename StateNotifierProvider<N, S>::Create create)
    {
        addOverride(provider, [create = std::move(create)](Ref &ref) -> std::shared_ptr<StateNotifierBase> {
            std::shared_ptr<N> notifier = create(ref);
            if (!notifier)
                throw StateError("A provider's create function gave no notifier");
            return notifier;
        });
    }

    // Disposes every notifier, the last created first; later reads throw
    // StateError. Idempotent; the destructor calls it.
    void dispose();
    bool isDisposed() const { return disposed_; }

private:
    friend class WidgetRef;

    template <typename N, typename S>
    N &notifierOf(const StateNotifierProvider<N, S> &provider)
    {
        return static_cast<N &>(element(provider));
    }
    StateNotifierBase &element(const ProviderBase &provider);
    using CreateOverride = std::function<std::shared_ptr<StateNotifierBase>(Ref &)>;
    void addOverride(const ProviderBase &provider, CreateOverride create);

    struct Entry {
        const ProviderBase *provider;
        std::shared_ptr<StateNotifierBase> notifier;
    };
    std::vector<Entry> entries_;  // in creation order
    std::vector<const ProviderBase *> creating_;
    std::vector<std::pair<const ProviderBase *, CreateOverride>> overrides_;
    bool disposed_ = false;
};

template <typename N, typename S>
S Ref::read(const StateNotifierProvider<N, S> &provider) const
{
    return container_.read(provider);
}

template <typename N, typename S>
N &Ref::read(NotifierOf<N, S> notifier) const
{
    return container_.read(notifier);
}
