#include "appkit/notification_center.h"

#include <algorithm>

// A registration. Its mutex is held while the observer runs, so removal can wait
// for a call in progress on another thread; it is recursive so that an observer
// may post again or remove itself from inside its own call.
struct NSNotificationCenter::Slot {
    std::recursive_mutex mutex;
    bool removed = false;
    std::function<void()> call;
};

NSNotificationCenter *NSNotificationCenter::defaultCenter()
{
    static NSNotificationCenter center;
    return &center;
}

void NSNotificationCenter::add(const QObject *observer, const std::string &name, const void *object,
                               std::function<void()> call)
{
    auto slot = std::make_shared<Slot>();
    slot->call = std::move(call);
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{observer, name, object, std::move(slot)});
}

void NSNotificationCenter::removeObserver(const QObject *observer)
{
    std::vector<std::shared_ptr<Slot>> removed;
    {
        std::lock_guard lock(mutex_);
        auto keep = std::stable_partition(entries_.begin(), entries_.end(),
                                          [observer](const Entry &e) { return e.observer != observer; });
        for (auto it = keep; it != entries_.end(); ++it)
            removed.push_back(std::move(it->slot));
        entries_.erase(keep, entries_.end());
    }
    for (const auto &slot : removed) {
        std::lock_guard lock(slot->mutex);
        slot->removed = true;
    }
}

void NSNotificationCenter::postNotificationName(const std::string &name, const void *object)
{
    // Called outside the centre's lock, so observers may add and remove observers.
    std::vector<std::shared_ptr<Slot>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const Entry &e : entries_) {
            if (e.name == name && (!e.object || e.object == object))
                targets.push_back(e.slot);
        }
    }
    for (const auto &slot : targets) {
        std::lock_guard lock(slot->mutex);
        if (!slot->removed)
            slot->call();
    }
}
