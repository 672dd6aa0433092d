// Items live in the default collection of the Secret Service under a schema of
// our own; the persistent reference is a UUID attribute of the item, so it still
// resolves after the daemon restarts.
//
// Built as a module of its own, which the keychain loads at its first call
// (secret_service_loader.cpp): libsecret brings GIO and a dozen libraries that
// the program does not need before then.

#include "security/keychain_backend.h"

#include "async/print.h"

// Before Qt: glib names a struct member "signals".
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QThread>
#include <QUuid>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr const char *kAttrClass = "bf-class";
constexpr const char *kAttrAccount = "bf-account";
constexpr const char *kAttrAccessGroup = "bf-access-group";
constexpr const char *kAttrAccessible = "bf-accessible";
constexpr const char *kAttrRef = "bf-ref";

const SecretSchema *keychainSchema()
{
    static const SecretSchema schema = {
        "org.brightfern.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {kAttrClass, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAttrAccount, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAttrAccessGroup, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAttrAccessible, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAttrRef, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
struct HashUnref {
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
    void operator()(SecretValue *v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ItemListFree {
    void operator()(GList *l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

OSStatus statusFor(const GError *error)
{
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return errSecInteractionNotAllowed;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) || error->domain == G_IO_ERROR)
        return errSecNotAvailable;
    return errSecInternalComponent;
}

OSStatus fail(const GError *error)
{
    OSStatus status = statusFor(error);
    // The message names the failing call, never a secret.
    printToStandardError(std::string("Secret Service: ") + error->message + " (status " +
                         std::to_string(status) + ")");
    return status;
}

HashPtr attributesFor(const KeychainItemMatch &match)
{
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    auto put = [&](const char *name, const std::string &value) {
        g_hash_table_insert(table.get(), const_cast<char *>(name), g_strdup(value.c_str()));
    };
    if (match.itemClass)
        put(kAttrClass, *match.itemClass);
    if (match.account)
        put(kAttrAccount, *match.account);
    if (match.accessGroup)
        put(kAttrAccessGroup, *match.accessGroup);
    if (match.persistentRef)
        put(kAttrRef, std::string(match.persistentRef->begin(), match.persistentRef->end()));
    return table;
}

class SecretServiceKeychain : public KeychainBackend {
public:
    OSStatus add(const KeychainNewItem &item, SecData *persistentRef) override
    {
        std::lock_guard lock(mutex_);  // the duplicate check and the store go together
        warnOnMainThread();
        return withService([&](SecretService *service, GError **error) {
            KeychainItemMatch identity{item.itemClass, item.account, item.accessGroup, std::nullopt};
            ItemList found;
            if (!search(service, identity, false, &found, error))
                return errSecSuccess;
            if (found)
                return errSecDuplicateItem;

            const std::string ref = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            HashPtr attributes = attributesFor(identity);
            g_hash_table_insert(attributes.get(), const_cast<char *>(kAttrAccessible),
                                g_strdup(item.accessible.c_str()));
            g_hash_table_insert(attributes.get(), const_cast<char *>(kAttrRef), g_strdup(ref.c_str()));
            ValuePtr value = valueFor(item.data);
            const std::string label = "Brightfern: " + item.account;
            if (!secret_service_store_sync(service, keychainSchema(), attributes.get(),
                                           SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                           error))
                return errSecSuccess;
            if (persistentRef)
                *persistentRef = SecData(ref.begin(), ref.end());
            return errSecSuccess;
        });
    }

    OSStatus updateData(const KeychainItemMatch &match, const SecData &data) override
    {
        std::lock_guard lock(mutex_);
        warnOnMainThread();
        return withService([&](SecretService *service, GError **error) {
            ItemList found;
            if (!search(service, match, true, &found, error))
                return errSecSuccess;
            if (!found)
                return errSecItemNotFound;
            ValuePtr value = valueFor(data);
            for (GList *l = found.get(); l; l = l->next) {
                auto *item = static_cast<SecretItem *>(l->data);
                if (secret_item_get_locked(item))
                    return errSecInteractionNotAllowed;
                // The daemon rewrites its whole store for a write (5-10 ms):
                // an item that holds these bytes already is left as it is.
                if (holds(item, data))
                    continue;
                if (!secret_item_set_secret_sync(item, value.get(), nullptr, error))
                    return errSecSuccess;
            }
            return errSecSuccess;
        });
    }

    OSStatus find(const KeychainItemMatch &match, SecData *persistentRef, SecData *data) override
    {
        std::lock_guard lock(mutex_);
        warnOnMainThread();
        return withService([&](SecretService *service, GError **error) {
            ItemList found;
            if (!search(service, match, data != nullptr, &found, error))
                return errSecSuccess;
            if (!found)
                return errSecItemNotFound;
            auto *item = static_cast<SecretItem *>(found.get()->data);
            if (persistentRef) {
                HashPtr attributes(secret_item_get_attributes(item));
                const char *ref = static_cast<const char *>(g_hash_table_lookup(attributes.get(), kAttrRef));
                if (!ref)
                    return errSecDecode;
                *persistentRef = SecData(ref, ref + strlen(ref));
            }
            if (data) {
                if (secret_item_get_locked(item))
                    return errSecInteractionNotAllowed;
                ValuePtr value(secret_item_get_secret(item));
                if (!value)
                    return errSecDecode;
                gsize length = 0;
                const gchar *bytes = secret_value_get(value.get(), &length);
                data->assign(bytes, bytes + length);
            }
            return errSecSuccess;
        });
    }

private:
    // Runs `call` (which gives a status, or sets its error) on the kept proxy
    // and session: opening them costs a session negotiation, 6-12 ms. They are
    // opened anew when the daemon that made the session is no longer the one
    // that serves the name (it restarted: the old session would give items
    // without their secrets), and once more when a call on a kept one fails.
    template <typename Call>
    OSStatus withService(Call &&call)
    {
        if (service_ && nameOwner(service_.get()) != owner_)
            service_.reset();
        for (bool fresh = !service_;; fresh = true) {
            GError *raw = nullptr;
            if (!service_) {
                service_ = open(&raw);
                if (!service_)
                    return fail(ErrorPtr(raw).get());
                owner_ = nameOwner(service_.get());
            }
            const OSStatus status = call(service_.get(), &raw);
            const ErrorPtr error(raw);
            if (!error)
                return status;
            service_.reset();
            if (fresh)
                return fail(error.get());
        }
    }

    static ServicePtr open(GError **error)
    {
        return ServicePtr(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                   nullptr, error));
    }

    // The unique bus name of the daemon that serves the Secret Service now, or
    // an empty text.
    static std::string nameOwner(SecretService *service)
    {
        GVariant *reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (!reply)
            return {};
        const gchar *owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string name = owner ? owner : "";
        g_variant_unref(reply);
        return name;
    }

    // False with `error` set when the service failed.
    static bool search(SecretService *service, const KeychainItemMatch &match, bool loadSecrets,
                       ItemList *found, GError **error)
    {
        HashPtr attributes = attributesFor(match);
        // No SECRET_SEARCH_UNLOCK: unlocking would prompt, and there may be nobody to answer.
        int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
        GList *items = secret_service_search_sync(service, keychainSchema(), attributes.get(),
                                                  SecretSearchFlags(flags), nullptr, error);
        found->reset(items);
        return !*error;
    }

    // Whether the item's loaded secret is `data`, byte for byte.
    static bool holds(SecretItem *item, const SecData &data)
    {
        ValuePtr current(secret_item_get_secret(item));
        if (!current)
            return false;
        gsize length = 0;
        const gchar *bytes = secret_value_get(current.get(), &length);
        return length == data.size() && (length == 0 || std::memcmp(bytes, data.data(), length) == 0);
    }

    static ValuePtr valueFor(const SecData &data)
    {
        static const char empty = 0;
        const char *bytes = data.empty() ? &empty : reinterpret_cast<const char *>(data.data());
        return ValuePtr(secret_value_new(bytes, gssize(data.size()), "application/octet-stream"));
    }

    static void warnOnMainThread()
    {
        auto *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            printToStandardError("Secret Service: a blocking keychain call on the main thread");
    }

    std::mutex mutex_;
    // Guarded by mutex_.
    ServicePtr service_;
    std::string owner_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void
bf_make_secret_service_keychain(std::shared_ptr<KeychainBackend> *backend)
{
    *backend = std::make_shared<SecretServiceKeychain>();
}
