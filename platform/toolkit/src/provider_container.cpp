#include "toolkit/provider.h"

#include "async/exception.h"

#include <algorithm>
#include <utility>

ProviderContainer::ProviderContainer() = default;

ProviderContainer::~ProviderContainer()
{
    dispose();
}

bool ProviderContainer::exists(const ProviderBase &provider) const
{
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry &entry) { return entry.provider == &provider; });
}

StateNotifierBase &ProviderContainer::element(const ProviderBase &provider)
{
    if (disposed_)
        throw StateError("Tried to read a provider from a disposed ProviderContainer.");
    for (const Entry &entry : entries_) {
        if (entry.provider == &provider)
            return *entry.notifier;
    }
    // A create function that reads its own provider, directly or not, would recurse forever.
    if (std::find(creating_.begin(), creating_.end(), &provider) != creating_.end())
        throw StateError("A provider's create function depends on the provider itself.");

    creating_.push_back(&provider);
    std::shared_ptr<StateNotifierBase> notifier;
    try {
        Ref ref(*this);
        const auto overridden = std::find_if(overrides_.begin(), overrides_.end(),
                                             [&](const auto &entry) { return entry.first == &provider; });
        notifier = overridden != overrides_.end() ? overridden->second(ref) : provider.createNotifier(ref);
    } catch (...) {
        creating_.pop_back();
        throw;  // nothing is kept: the next read tries again
    }
    creating_.pop_back();
    if (disposed_) {
        // The scope ended while the notifier was being made.
        notifier->dispose();
        throw StateError("Tried to read a provider from a disposed ProviderContainer.");
    }
    entries_.push_back({&provider, notifier});
    return *notifier;
}

void ProviderContainer::addOverride(const ProviderBase &provider, CreateOverride create)
{
    if (exists(provider))
        throw StateError("Tried to override a provider that has been read already.");
    std::erase_if(overrides_, [&](const auto &entry) { return entry.first == &provider; });
    overrides_.emplace_back(&provider, std::move(create));
}

void ProviderContainer::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    // Notifiers made later may use the earlier ones, so they go first.
    std::vector<Entry> entries = std::exchange(entries_, {});
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        try {
            it->notifier->dispose();
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
        // An override that forgot the base still drops its listeners.
        if (it->notifier->mounted())
            it->notifier->StateNotifierBase::dispose();
    }
    while (!entries.empty())
        entries.pop_back();
}
