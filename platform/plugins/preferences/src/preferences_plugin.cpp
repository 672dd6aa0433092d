/*
 * Serves the preferences channel on the host side. registerWithRegistrar builds one Store at the
 * default path and gives it to a method handler. handle checks the method and its map arguments,
 * then passes the work to the store's SerialQueue. There readValue, writeValue, readSecret and
 * writeSecret turn file or secret-store outcomes into an answer value or a FlutterError. Reads of
 * texts and flags may run at once through runNowOrPost; every other call is posted and answered in
 * arrival order.
 */
#include "preferences/preferences_plugin.h"

#include "engine/flutter_engine.h"
#include "engine/host_channels.h"
#include "preferences/preferences_channel.h"
#include "preferences_file.h"
#include "secret_values.h"
#include "serial_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace {

using preferences::FileError;
using preferences::PreferencesFile;
using preferences::SecretValues;
using preferences::SerialQueue;

struct Store {
    // SecretValues is given the file's absolute path, so a relative path and its absolute form
    // lead to the same secrets.
    explicit Store(const QString &path)
        : file(path)
        , secrets(QFileInfo(path).absoluteFilePath())
    {
    }

    PreferencesFile file;
    SecretValues secrets;
    // Last, so it is gone (its work done) before what its tasks use.
    SerialQueue queue;
};

FlutterError errorOf(const FileError &error)
{
    return FlutterError{error.code, error.message, EncodableValue(error.details)};
}

FlutterError secretStoreError(const std::string &why)
{
    return FlutterError{"SECRET_STORE_ERROR", "The secret store failed", EncodableValue(why)};
}

enum class Kind { Text, Flag };

// The saved value of one key from the file, as its answer.
FlutterResultValue readValue(const PreferencesFile &file, const QString &key, Kind kind)
{
    auto read = file.read();
    if (auto *error = std::get_if<FileError>(&read))
        return errorOf(*error);
    const QJsonValue value = std::get<QJsonObject>(read).value(key);
    // A key that was never written and a key that holds JSON null both answer null.
    if (value.isUndefined() || value.isNull())
        return EncodableValue();
    if (kind == Kind::Text && value.isString())
        return EncodableValue(value.toString().toStdString());
    if (kind == Kind::Flag && value.isBool())
        return EncodableValue(value.toBool());
    // A key that holds another type is an error rather than null (for example a flag read with
    // getString), so it is not taken for an unset key.
    return FlutterError{
        "WRONG_TYPE", kind == Kind::Text ? "The saved value is not a text" : "The saved value is not a flag",
        EncodableValue(key.toStdString())};
}

FlutterResultValue writeValue(const PreferencesFile &file, const QString &key, const QJsonValue &value)
{
    if (auto error = file.write(key, value))
        return errorOf(*error);
    return EncodableValue(true);
}

FlutterResultValue readSecret(const SecretValues &secrets, const QString &key)
{
    auto found = secrets.lookup(key);
    if (auto *why = std::get_if<std::string>(&found))
        return secretStoreError(*why);
    const auto &value = std::get<std::optional<QString>>(found);
    // When the secret store has no value, the answer is null, the same as for a missing key in the
    // file.
    return value ? EncodableValue(value->toStdString()) : EncodableValue();
}

FlutterResultValue writeSecret(const SecretValues &secrets, const QString &key, const QString &value)
{
    if (auto why = secrets.store(key, value))
        return secretStoreError(*why);
    return EncodableValue(true);
}

void handle(Store *store, const FlutterMethodCall &call, const FlutterResult &result)
{
    const std::string &method = call.method;
    const bool isRead = method == preferences_channel::kGetString ||
                        method == preferences_channel::kGetBool || method == preferences_channel::kGetSecret;
    const bool isWrite = method == preferences_channel::kSetString ||
                         method == preferences_channel::kSetBool || method == preferences_channel::kSetSecret;
    // Unknown methods get not-implemented before their arguments are examined.
    if (!isRead && !isWrite) {
        result(FlutterMethodNotImplemented);
        return;
    }

    const auto *arguments = call.arguments.getIf<EncodableMap>();
    const EncodableValue *keyValue = arguments ? arguments->find("key") : nullptr;
    const auto *key = keyValue ? keyValue->getIf<std::string>() : nullptr;
    const EncodableValue *value = arguments ? arguments->find("value") : nullptr;
    // setBool needs a bool and every other write needs a string; only writes are held to valueFits
    // below.
    const bool valueFits = method == preferences_channel::kSetBool ? value && value->is<bool>()
                                                                   : value && value->is<std::string>();
    // An empty key is refused, just like a missing or non-text one: {"key": "", "value": true} for
    // setBool gives INVALID_ARGUMENTS.
    if (!key || key->empty() || (isWrite && !valueFits)) {
        result(FlutterError{"INVALID_ARGUMENTS", "Invalid arguments for " + method, EncodableValue()});
        return;
    }

    // The answer is given on the worker thread; the messenger posts it back.
    // A read of the small file with no write pending is answered at once
    // instead, so the sign-in screen's first frame already has the saved flag.
    const QString name = QString::fromStdString(*key);
    if (method == preferences_channel::kGetString) {
        store->queue.runNowOrPost(
            [store, name, result] { result(readValue(store->file, name, Kind::Text)); });
    } else if (method == preferences_channel::kGetBool) {
        store->queue.runNowOrPost(
            [store, name, result] { result(readValue(store->file, name, Kind::Flag)); });
    } else if (method == preferences_channel::kGetSecret) {
        // Secret reads are always posted, even with no write pending.
        store->queue.post([store, name, result] { result(readSecret(store->secrets, name)); });
    } else if (method == preferences_channel::kSetString) {
        // The value is converted here and captured by value, so the task does not hold on to the
        // call's arguments.
        const QString text = QString::fromStdString(value->as<std::string>());
        store->queue.post([store, name, text, result] { result(writeValue(store->file, name, text)); });
    } else if (method == preferences_channel::kSetBool) {
        const bool flag = value->as<bool>();
        store->queue.post([store, name, flag, result] { result(writeValue(store->file, name, flag)); });
    } else {
        const QString secret = QString::fromStdString(value->as<std::string>());
        store->queue.post(
            [store, name, secret, result] { result(writeSecret(store->secrets, name, secret)); });
    }
}

}  // namespace

QString PreferencesPlugin::defaultFilePath()
{
    // Qt's generic config folder, with ~/.config as the fallback when Qt gives an empty path.
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        config = QDir::homePath() + "/.config";
    return config + "/brightfern/preferences.json";
}

void PreferencesPlugin::registerWithRegistrar(FlutterPluginRegistrar *registrar)
{
    // The handler owns the store; the tasks only borrow it, since the store's
    // queue finishes them before the store goes.
    auto store = std::make_shared<Store>(defaultFilePath());
    auto channel = FlutterMethodChannel::methodChannelWithName(kChannelName, registrar->messenger());
    // The lambda holds the shared_ptr, so the store lives as long as the handler does.
    channel->setMethodCallHandler(
        [store](const FlutterMethodCall &call, FlutterResult result) { handle(store.get(), call, result); });
}
