/*
 * Formats the messages of TypeError. Both forKey overloads build the same sentence. The QJsonValue
 * overload first maps Qt's value types onto JsonKind, so a mismatch found by Qt's parser and one
 * found by a reader read alike.
 */
#include "models/type_error.h"

TypeError TypeError::forKey(const QString &key, const char *expected, const QJsonValue &found)
{
    // For example, key "country_code", expected "text" and a Null value give "Expected text for
    // "country_code", found null".
    return TypeError("Expected " + std::string(expected) + " for \"" + key.toStdString() + "\", found " +
                     jsonKindName(found));
}

TypeError TypeError::forKey(const QString &key, const char *expected, JsonKind found)
{
    return TypeError("Expected " + std::string(expected) + " for \"" + key.toStdString() + "\", found " +
                     jsonKindName(found));
}

const char *jsonKindName(const QJsonValue &value)
{
    switch (value.type()) {
    // QJsonObject::value returns Undefined for an absent key, so a missing key reads as "nothing"
    // rather than "null".
    case QJsonValue::Undefined:
        return jsonKindName(JsonKind::nothing);
    case QJsonValue::Null:
        return jsonKindName(JsonKind::null);
    case QJsonValue::Bool:
        return jsonKindName(JsonKind::flag);
    case QJsonValue::Double:
        return jsonKindName(JsonKind::number);
    case QJsonValue::String:
        return jsonKindName(JsonKind::text);
    case QJsonValue::Array:
        return jsonKindName(JsonKind::list);
    case QJsonValue::Object:
        return jsonKindName(JsonKind::object);
    }
    // This is reached only for a type outside the seven cases handled above.
    return "an unknown value";
}

const char *jsonKindName(JsonKind kind)
{
    switch (kind) {
    case JsonKind::nothing:
        return "nothing";
    case JsonKind::null:
        return "null";
    case JsonKind::flag:
        return "a flag";
    case JsonKind::number:
        return "a number";
    case JsonKind::text:
        return "text";
    case JsonKind::list:
        return "a list";
    case JsonKind::object:
        return "an object";
    }
    // This is reached only for a value outside the seven JsonKind enumerators.
    return "an unknown value";
}
