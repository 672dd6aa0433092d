// The Secret Service side of the preferences' secret texts, as a module of
// its own: the plugin loads it at the first secret read or write, so that
// libsecret and GIO stay out of program start-up (secret_values.cpp).

// Before any Qt header: glib names a struct member "signals", which Qt defines away.
#include <libsecret/secret.h>

#include "secret_values.h"

#include <memory>

namespace preferences {

namespace {

constexpr const char *kAttrStore = "store";
constexpr const char *kAttrKey = "key";

const SecretSchema *preferencesSchema()
{
    static const SecretSchema schema = {
        "org.brightfern.Preferences",
        SECRET_SCHEMA_NONE,
        {
            {kAttrStore, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAttrKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

struct HashUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

HashPtr attributes(const QString &store, const QString &key)
{
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char *>(kAttrStore), g_strdup(store.toUtf8().constData()));
    g_hash_table_insert(table.get(), const_cast<char *>(kAttrKey), g_strdup(key.toUtf8().constData()));
    return table;
}

// The message names the failing call, never a secret.
std::string takeError(GError *error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

SecretValues::LookupResult lookup(const QString &store, const QString &key)
{
    GError *error = nullptr;
    HashPtr query = attributes(store, key);
    ValuePtr value(secret_password_lookupv_binary_sync(preferencesSchema(), query.get(), nullptr, &error));
    if (error)
        return "The secret store could not be read: " + takeError(error);
    if (!value)
        return std::optional<QString>();
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    return std::optional<QString>(QString::fromUtf8(data, qsizetype(length)));
}

SecretValues::StoreResult store(const QString &store, const QString &key, const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // An empty text is a value of its own: it reads back as empty, not absent.
    ValuePtr secret(secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain"));
    bytes.fill('\0');  // the value has its own copy in secure memory now
    HashPtr identity = attributes(store, key);
    const QByteArray label = ("Brightfern preference: " + key).toUtf8();
    GError *error = nullptr;
    if (!secret_password_storev_binary_sync(preferencesSchema(), identity.get(), SECRET_COLLECTION_DEFAULT,
                                            label.constData(), secret.get(), nullptr, &error))
        return "The secret store could not be written: " + takeError(error);
    return std::nullopt;
}

}  // namespace

}  // namespace preferences

// What the plugin finds by name once it has loaded this module.
extern "C" __attribute__((visibility("default"))) void
bf_preferences_secrets(preferences::SecretValues::Functions *functions)
{
    functions->lookup = preferences::lookup;
    functions->store = preferences::store;
}
