/*
 * Stands in for a keychain backend in tests. It keeps items in a vector behind one mutex and gives
 * each new item a random UUID text as its persistent reference. It counts every backend call and
 * can be told to fail an operation with a chosen status. The count goes up before the failure
 * check, so a failed call still counts.
 */
#include "security_testing/in_memory_keychain.h"

#include <QUuid>

#include <algorithm>

// Reads the failure fields without locking: it is called only from add, updateData and find, which
// already hold the mutex.
OSStatus InMemoryKeychain::failure(Operation operation) const
{
    switch (operation) {
    case Operation::Add:
        return addFailure_;
    case Operation::Update:
        return updateFailure_;
    case Operation::Find:
        return findFailure_;
    }
    // Reached only for a value outside the three enumerators.
    return errSecSuccess;
}

void InMemoryKeychain::setFailure(Operation operation, OSStatus status)
{
    std::lock_guard lock(mutex_);
    switch (operation) {
    case Operation::Add:
        addFailure_ = status;
        break;
    case Operation::Update:
        updateFailure_ = status;
        break;
    case Operation::Find:
        findFailure_ = status;
        break;
    }
}

// An absent field matches anything. Example: a match with only account "a" hits every item whose
// account is "a", whatever its class or group.
bool InMemoryKeychain::matches(const Item &item, const KeychainItemMatch &match)
{
    const KeychainNewItem &a = item.attributes;
    return (!match.itemClass || *match.itemClass == a.itemClass) &&
           (!match.account || *match.account == a.account) &&
           (!match.accessGroup || *match.accessGroup == a.accessGroup) &&
           (!match.persistentRef || *match.persistentRef == item.persistentRef);
}

OSStatus InMemoryKeychain::add(const KeychainNewItem &item, SecData *persistentRef)
{
    std::lock_guard lock(mutex_);
    ++calls_;
    if (OSStatus status = failure(Operation::Add); status != errSecSuccess)
        return status;
    KeychainItemMatch identity{item.itemClass, item.account, item.accessGroup, std::nullopt};
    // Two items count as duplicates when they share class, account and access group; the reference
    // is left out of that comparison.
    if (std::any_of(items_.begin(), items_.end(), [&](const Item &i) { return matches(i, identity); }))
        return errSecDuplicateItem;
    QByteArray ref = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    items_.push_back({item, SecData(ref.begin(), ref.end())});
    if (persistentRef)
        *persistentRef = items_.back().persistentRef;
    return errSecSuccess;
}

OSStatus InMemoryKeychain::updateData(const KeychainItemMatch &match, const SecData &data)
{
    std::lock_guard lock(mutex_);
    ++calls_;
    if (OSStatus status = failure(Operation::Update); status != errSecSuccess)
        return status;
    bool found = false;
    // Changes every matching item, not just the first.
    for (Item &item : items_) {
        if (matches(item, match)) {
            item.attributes.data = data;
            found = true;
        }
    }
    return found ? errSecSuccess : errSecItemNotFound;
}

OSStatus InMemoryKeychain::find(const KeychainItemMatch &match, SecData *persistentRef, SecData *data)
{
    std::lock_guard lock(mutex_);
    ++calls_;
    if (OSStatus status = failure(Operation::Find); status != errSecSuccess)
        return status;
    // Gives the first match in insertion order.
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item &i) { return matches(i, match); });
    if (it == items_.end())
        return errSecItemNotFound;
    if (persistentRef)
        *persistentRef = it->persistentRef;
    if (data)
        *data = it->attributes.data;
    return errSecSuccess;
}

std::vector<InMemoryKeychain::Item> InMemoryKeychain::items() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so tests can inspect it without holding the lock.
    return items_;
}

int InMemoryKeychain::callCount() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}
