/*
 * Asks the host's preferences store over the preferences channel, with one fresh MethodChannel
 * call per request and {"key"} or {"key", "value"} as arguments, then checks each answer's shape.
 * Reads of strings and secrets take text or null, getBool takes a flag or null, and writes take a
 * flag. Any other answer throws Exception naming the method.
 */
#include "preferences/shared_preferences.h"

#include "async/exception.h"
#include "engine/application_channels.h"
#include "preferences/preferences_channel.h"

namespace {

EncodableValue keyArgument(const QString &key)
{
    return EncodableMap{{"key", key.toStdString()}};
}

EncodableValue writeArguments(const QString &key, EncodableValue value)
{
    return EncodableMap{{"key", key.toStdString()}, {"value", std::move(value)}};
}

// Marked noreturn so that textAnswer and flagAnswer may end in it without a return.
[[noreturn]] void malformed(const std::string &method)
{
    throw Exception("The preferences store gave a malformed answer to " + method);
}

std::optional<QString> textAnswer(const EncodableValue &answer, const std::string &method)
{
    // Null means the key was never stored and becomes nullopt; any type other than text throws.
    if (answer.isNull())
        return std::nullopt;
    if (const auto *text = answer.getIf<std::string>())
        return QString::fromStdString(*text);
    malformed(method);
}

bool flagAnswer(const EncodableValue &answer, const std::string &method)
{
    // No null is accepted here. getBool turns null into nullopt before calling, while for the
    // setters a null answer is malformed: a text answer to setBool throws "…malformed answer to
    // setBool".
    if (const auto *flag = answer.getIf<bool>())
        return *flag;
    malformed(method);
}

}  // namespace

QCoro::Task<SharedPreferences> SharedPreferences::getInstance(BinaryMessenger *messenger)
{
    // Completes without awaiting: nothing is asked of the host until a read or write.
    co_return SharedPreferences(messenger);
}

QCoro::Task<std::optional<QString>> SharedPreferences::getString(QString key) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    const EncodableValue answer =
        co_await channel.invokeMethod(preferences_channel::kGetString, keyArgument(key));
    co_return textAnswer(answer, "getString");
}

QCoro::Task<std::optional<bool>> SharedPreferences::getBool(QString key) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    const EncodableValue answer =
        co_await channel.invokeMethod(preferences_channel::kGetBool, keyArgument(key));
    if (answer.isNull())
        co_return std::nullopt;
    co_return flagAnswer(answer, "getBool");
}

QCoro::Task<std::optional<QString>> SharedPreferences::getSecret(QString key) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    const EncodableValue answer =
        co_await channel.invokeMethod(preferences_channel::kGetSecret, keyArgument(key));
    co_return textAnswer(answer, "getSecret");
}

QCoro::Task<bool> SharedPreferences::setString(QString key, QString value) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    const EncodableValue answer = co_await channel.invokeMethod(preferences_channel::kSetString,
                                                                writeArguments(key, value.toStdString()));
    co_return flagAnswer(answer, "setString");
}

QCoro::Task<bool> SharedPreferences::setBool(QString key, bool value) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    const EncodableValue answer =
        co_await channel.invokeMethod(preferences_channel::kSetBool, writeArguments(key, value));
    co_return flagAnswer(answer, "setBool");
}

QCoro::Task<bool> SharedPreferences::setSecret(QString key, QString value) const
{
    const MethodChannel channel(preferences_channel::kName, messenger_);
    // The secret goes out as a plain string argument, the same way setString sends its value; only
    // the method name differs.
    const EncodableValue answer = co_await channel.invokeMethod(preferences_channel::kSetSecret,
                                                                writeArguments(key, value.toStdString()));
    co_return flagAnswer(answer, "setSecret");
}
