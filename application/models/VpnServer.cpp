/*
 * Builds immutable server records either from a QJsonObject or from a ServerEntry that a reader
 * has filled. Both paths check the same six keys in the same order through requireText, which
 * throws TypeError for the first key that is missing or not text. The kept texts are moved into
 * the private constructor, and the record is handed out as a shared pointer to const.
 */
#include "models/VpnServer.h"

#include "models/type_error.h"

namespace {

// A missing key gives an Undefined value, which fails isString. So an object without "name" throws
// "Expected text for "name", found nothing", and {"name": 5} throws "...found a number".
QString requireText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        throw TypeError::forKey(key, "text", value);
    return value.toString();
}

// This takes the text out of the field by move, which is why fromJson takes the entry as an
// rvalue.
QString requireText(ServerEntry::Field &field, const char *key)
{
    if (field.kind != JsonKind::text)
        throw TypeError::forKey(QLatin1String(key), "text", field.kind);
    return std::move(field.text);
}

}  // namespace

// The parameter order differs from the order in which keys are read, and the arguments below match
// by position, with mainDomain first.
VpnServer::VpnServer(QString mainDomain, QString mainIp, QString name, QString countryCode,
                     QString countryString)
    : mainDomain_(std::move(mainDomain))
    , mainIp_(std::move(mainIp))
    , name_(std::move(name))
    , countryCode_(std::move(countryCode))
    , countryString_(std::move(countryString))
{
}

std::shared_ptr<const VpnServer> VpnServer::fromJson(const QJsonObject &json)
{
    // Sequenced statements: the first bad key decides the failure.
    QString name = requireText(json, QStringLiteral("name"));
    QString mainIp = requireText(json, QStringLiteral("main_ip"));
    QString mainDomain = requireText(json, QStringLiteral("main_domain"));
    QString countryCode = requireText(json, QStringLiteral("country_code"));
    // The city must be present and be text, but its value is dropped.
    requireText(json, QStringLiteral("city_string"));
    QString countryString = requireText(json, QStringLiteral("country_string"));
    // The constructor is private, so std::make_shared cannot reach it; a plain new inside this
    // member can.
    return std::shared_ptr<const VpnServer>(new VpnServer(std::move(mainDomain), std::move(mainIp),
                                                          std::move(name), std::move(countryCode),
                                                          std::move(countryString)));
}

std::shared_ptr<const VpnServer> VpnServer::fromJson(ServerEntry &&entry)
{
    // The same keys in the same order as above.
    QString name = requireText(entry.name, "name");
    QString mainIp = requireText(entry.mainIp, "main_ip");
    QString mainDomain = requireText(entry.mainDomain, "main_domain");
    QString countryCode = requireText(entry.countryCode, "country_code");
    requireText(entry.cityString, "city_string");
    QString countryString = requireText(entry.countryString, "country_string");
    return std::shared_ptr<const VpnServer>(new VpnServer(std::move(mainDomain), std::move(mainIp),
                                                          std::move(name), std::move(countryCode),
                                                          std::move(countryString)));
}
