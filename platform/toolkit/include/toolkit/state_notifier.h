#pragma once
// Notifiers whose state value is replaced whole. Every replacement notifies every
// listener synchronously, also when the new value equals the old one: state
// values have no equality. Main thread only.

#include "toolkit/errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Undoes one addListener; safe to call after the notifier is gone, and twice.
using RemoveListener = std::function<void()>;

class StateNotifierBase : public std::enable_shared_from_this<StateNotifierBase> {
public:
    StateNotifierBase(const StateNotifierBase &) = delete;
    StateNotifierBase &operator=(const StateNotifierBase &) = delete;
    virtual ~StateNotifierBase();

    // Called by the provider container when its scope ends. Drops every listener;
    // afterwards a replacement of the state throws StateError. A notifier that owns
    // resources overrides it, releases them and then calls the base.
    virtual void dispose();
    bool mounted() const { return mounted_; }
    bool hasListeners() const;

    // Called after every replacement, without the value.
    RemoveListener addChangeListener(std::function<void()> listener);

protected:
    StateNotifierBase();

    // Calls every listener registered now and still registered when its turn comes.
    // An exception from a listener is reported as unhandled; the others still run.
    void notifyListeners();
    void ensureMounted() const;

    // For a method that waits: holding the result keeps the notifier alive until
    // the method ends, even when its scope ends meanwhile. Empty for a notifier
    // that no container owns.
    template <typename Self>
    std::shared_ptr<Self> keepAlive(Self *self)
    {
        return std::static_pointer_cast<Self>(self->weak_from_this().lock());
    }

private:
    struct Listeners;
    std::shared_ptr<Listeners> listeners_;
    bool mounted_ = true;
};

template <typename S>
class StateNotifier : public StateNotifierBase {
public:
    using StateType = S;

    // Called with the current value after every replacement, and at once when
    // fireImmediately is set.
    RemoveListener addListener(std::function<void(const S &)> listener, bool fireImmediately = true)
    {
        if (fireImmediately)
            listener(*state.value_);
        return addChangeListener([this, listener = std::move(listener)] {
            // Keeps the value alive while the listener runs, though it may replace it.
            std::shared_ptr<const S> value = state.value_;
            listener(*value);
        });
    }

    // The current value, for tests and diagnostics; widgets read it through a provider.
    const S &debugState() const { return *state.value_; }

protected:
    explicit StateNotifier(S initial)
        : state(this, std::move(initial))
    {
    }

    // `state = newValue` replaces the value whole and notifies; `state->field` and
    // `state.get()` read the current value.
    class Slot {
    public:
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;

        Slot &operator=(S value)
        {
            owner_->ensureMounted();
            value_ = std::make_shared<const S>(std::move(value));
            owner_->notifyListeners();
            return *this;
        }
        const S &get() const { return *value_; }
        const S &operator*() const { return *value_; }
        const S *operator->() const { return value_.get(); }
        operator const S &() const { return *value_; }

    private:
        friend class StateNotifier;
        Slot(StateNotifier *owner, S initial)
            : owner_(owner)
            , value_(std::make_shared<const S>(std::move(initial)))
        {
        }
        StateNotifier *owner_;
        std::shared_ptr<const S> value_;
    };

    Slot state;
};
