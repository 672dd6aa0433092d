#include "models/type_error.h"

TypeError TypeError::forKey(const QString &key, const char *expected, const QJsonValue &found)
{
    return TypeError("Expected " + std::string(expected) + " for \"" + key.toStdString() + "\", found " +
                     jsonKindName(found));
}

const char *jsonKindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return "nothing";
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a flag";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "text";
    case QJsonValue::Array:
        return "a list";
    case QJsonValue::Object:
        return "an object";
    }
    return "an unknown value";
}
