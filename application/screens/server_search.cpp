#include "screens/server_search.h"

#include <QStringMatcher>

bool serverMatches(const VpnServer &server, const QString &lowerCaseQuery)
{
    if (lowerCaseQuery.isEmpty())
        return true;
    return server.name().toLower().contains(lowerCaseQuery) ||
           server.countryCode().toLower().contains(lowerCaseQuery) ||
           server.countryString().toLower().contains(lowerCaseQuery);
}

void ServerSearch::setServers(ServerList servers)
{
    servers_ = std::move(servers);
    lowered_.clear();
    lowered_.reserve(servers_.size());
    for (const auto &server : servers_)
        lowered_.push_back(
            {server->name().toLower(), server->countryCode().toLower(), server->countryString().toLower()});
}

bool ServerSearch::holds(const ServerList &servers) const
{
    // Copies of the kept list answer at once; another list is compared record by record.
    return servers == servers_;
}

std::vector<int> ServerSearch::matching(const QString &lowerCaseQuery) const
{
    std::vector<int> rows;
    if (lowerCaseQuery.isEmpty()) {
        rows.resize(servers_.size());
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = int(i);
        return rows;
    }
    // One matcher for the whole pass: the query's skip table is built once.
    const QStringMatcher matcher(lowerCaseQuery, Qt::CaseSensitive);
    for (size_t i = 0; i < lowered_.size(); ++i) {
        const Fields &fields = lowered_[i];
        if (matcher.indexIn(fields.name) >= 0 || matcher.indexIn(fields.countryCode) >= 0 ||
            matcher.indexIn(fields.countryString) >= 0)
            rows.push_back(int(i));
    }
    return rows;
}
