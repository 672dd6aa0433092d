#pragma once
// The home screen's search over the server list: a server passes when the
// lower-cased query is contained in its name, else in its country code, else
// in its country text, each lower-cased. The searched fields are lower-cased
// once per list, so a keystroke costs one pass of plain substring tests.

#include "models/VpnServer.h"

#include <QString>

#include <memory>
#include <vector>

// One server against a query that is already lower-cased; an empty query passes.
bool serverMatches(const VpnServer &server, const QString &lowerCaseQuery);

class ServerSearch {
public:
    // Keeps the list and the lower-cased fields of each of its servers.
    void setServers(ServerList servers);
    const ServerList &servers() const { return servers_; }

    // Whether `servers` holds the very records of the kept list, in the same order.
    bool holds(const ServerList &servers) const;

    // Positions in servers() of the servers the lower-cased query matches, in order.
    std::vector<int> matching(const QString &lowerCaseQuery) const;

private:
    struct Fields {
        QString name;
        QString countryCode;
        QString countryString;
    };
    ServerList servers_;
    std::vector<Fields> lowered_;
};
