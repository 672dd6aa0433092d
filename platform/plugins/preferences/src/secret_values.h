#pragma once
// Secret texts of one preferences store, kept in the Secret Service's default
// collection. Items are named by the store's file path and the key, so two
// stores (two users, two test folders) never see each other's values.
// Blocking: call only on the store's worker thread.

#include <QString>

#include <optional>
#include <string>
#include <variant>

namespace preferences {

class SecretValues {
public:
    explicit SecretValues(QString store)
        : store_(std::move(store))
    {
    }

    using LookupResult = std::variant<std::optional<QString>, std::string>;
    using StoreResult = std::optional<std::string>;

    // The value (absent when never stored), or the reason the lookup failed.
    LookupResult lookup(const QString &key) const;
    // Replaces the value; the reason on failure.
    StoreResult store(const QString &key, const QString &value) const;

    // What the Secret Service module gives the plugin, in one piece.
    struct Functions {
        LookupResult (*lookup)(const QString &store, const QString &key) = nullptr;
        StoreResult (*store)(const QString &store, const QString &key, const QString &value) = nullptr;
    };

private:
    QString store_;
};

}  // namespace preferences
