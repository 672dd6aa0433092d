#pragma once
// The home screen's search over the server list: a server passes when the
// lower-cased query is contained in its name, else in its country code, else
// in its country text, each lower-cased. The searched fields are lower-cased
// once per list (off the main thread for a long list) and kept end to end in one text, so a keystroke costs
// one pass over that text for one character of the query, not one search per field.

#include "models/VpnServer.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One server against a query that is already lower-cased; an empty query passes.
bool serverMatches(const VpnServer &server, const QString &lowerCaseQuery);

class ServerSearch {
public:
    // Keeps the list and makes the lower-cased fields of each of its servers:
    // for a long list on a worker thread, which the first search waits for.
    void setServers(ServerList servers);
    const ServerList &servers() const { return servers_; }

    // Whether `servers` holds the very records of the kept list, in the same order.
    bool holds(const ServerList &servers) const;

    // Positions in servers() of the servers the lower-cased query matches, in
    // order. The last few answers are kept: a query typed on from one of them
    // searches only its servers, and one deleted back to it is answered at once.
    std::vector<int> matching(const QString &lowerCaseQuery);

private:
    struct Index {
        // Each server's lower-cased name, country code and country text, each
        // followed by a separator, for every server in list order.
        QString fields;
        // Where each server's fields start in `fields` (three per server), and the end.
        std::vector<std::int32_t> fieldStarts;
        // How often each UTF-16 unit occurs in `fields`: a search scans for
        // the query's rarest one.
        std::vector<std::uint32_t> frequency;
    };
    static std::shared_ptr<const Index> buildIndex(const ServerList &servers);
    // The list's index, once it is made.
    const Index &index();

    ServerList servers_;
    std::shared_ptr<const Index> index_;
    QFuture<std::shared_ptr<const Index>> indexing_;  // while a worker makes it
    struct Answer {
        QString query;
        std::vector<int> rows;
    };
    std::vector<Answer> recent_;  // the latest last

    // Of `candidates` (all servers when null), those whose fields hold the query.
    std::vector<int> search(QStringView query, const std::vector<int> *candidates);
};
