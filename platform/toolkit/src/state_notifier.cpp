/*
 * Keeps a notifier's change listeners in a shared block of id-tagged callbacks. addChangeListener
 * returns a remover that holds only a weak pointer, so calling it after the block is gone does
 * nothing. notifyListeners snapshots the ids first and looks each one up again before calling it.
 * Listeners added during a round are therefore skipped, and removed ones are not called. A
 * throwing listener is reported and the rest still run, and dispose marks the notifier unmounted
 * and drops all listeners.
 */
#include "toolkit/state_notifier.h"

#include "async/exception.h"

#include <algorithm>

struct StateNotifierBase::Listeners {
    struct Entry {
        std::uint64_t id;
        std::function<void()> callback;
    };
    std::vector<Entry> entries;
    std::uint64_t nextId = 0;

    void remove(std::uint64_t id)
    {
        std::erase_if(entries, [id](const Entry &entry) { return entry.id == id; });
    }
};

StateNotifierBase::StateNotifierBase()
    : listeners_(std::make_shared<Listeners>())
{
}

StateNotifierBase::~StateNotifierBase() = default;

void StateNotifierBase::dispose()
{
    mounted_ = false;
    listeners_->entries.clear();
}

bool StateNotifierBase::hasListeners() const
{
    return !listeners_->entries.empty();
}

RemoveListener StateNotifierBase::addChangeListener(std::function<void()> listener)
{
    ensureMounted();
    // Ids only grow, so a remover can never take out a later listener.
    const std::uint64_t id = listeners_->nextId++;
    listeners_->entries.push_back({id, std::move(listener)});
    // The remover may outlive the notifier (a widget that outlives its scope).
    return [weak = std::weak_ptr<Listeners>(listeners_), id] {
        if (std::shared_ptr<Listeners> listeners = weak.lock())
            listeners->remove(id);
    };
}

void StateNotifierBase::notifyListeners()
{
    // A listener may add or remove listeners, or replace the state again.
    std::vector<std::uint64_t> ids;
    ids.reserve(listeners_->entries.size());
    for (const Listeners::Entry &entry : listeners_->entries)
        ids.push_back(entry.id);
    // This local reference keeps the listener block alive for the rest of the loop, even if a
    // callback destroys the notifier.
    const std::shared_ptr<Listeners> listeners = listeners_;
    for (std::uint64_t id : ids) {
        auto it = std::find_if(listeners->entries.begin(), listeners->entries.end(),
                               [id](const Listeners::Entry &entry) { return entry.id == id; });
        if (it == listeners->entries.end())
            continue;
        const std::function<void()> callback = it->callback;  // survives its removal
        try {
            callback();
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    }
}

void StateNotifierBase::ensureMounted() const
{
    if (!mounted_)
        throw StateError("Tried to use a notifier after `dispose` was called.");
}
