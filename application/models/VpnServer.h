#pragma once
// One server of the account service's list. A record is its own identity: two
// records made from identical entries are two servers, so the system passes
// shared pointers around and compares those (or mainDomain, by content).

#include "models/shared_list.h"
#include "models/type_error.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// A server entry as a JSON reader found it: for each of the keys a record
// needs, the kind of its value (the last one, when a key repeats) and the text
// when it is text.
struct ServerEntry {
    struct Field {
        JsonKind kind = JsonKind::nothing;
        QString text;
    };
    Field name, mainIp, mainDomain, countryCode, cityString, countryString;
};

class VpnServer {
public:
    // Needs "name", "main_ip", "main_domain", "country_code", "city_string" and
    // "country_string" as text, checked in that order; throws TypeError naming
    // the first that is missing or not text. The city is checked, not kept.
    static std::shared_ptr<const VpnServer> fromJson(const QJsonObject &json);
    // The same from an entry a reader has already looked into; takes its texts.
    static std::shared_ptr<const VpnServer> fromJson(ServerEntry &&entry);

    const QString &mainDomain() const { return mainDomain_; }
    const QString &mainIp() const { return mainIp_; }
    const QString &name() const { return name_; }
    const QString &countryCode() const { return countryCode_; }
    const QString &countryString() const { return countryString_; }

    VpnServer(const VpnServer &) = delete;
    VpnServer &operator=(const VpnServer &) = delete;

private:
    VpnServer(QString mainDomain, QString mainIp, QString name, QString countryCode, QString countryString);

    const QString mainDomain_;
    const QString mainIp_;
    const QString name_;
    const QString countryCode_;
    const QString countryString_;
};

// A list of servers as the state holds it: copies share one store.
using ServerList = SharedList<std::shared_ptr<const VpnServer>>;
