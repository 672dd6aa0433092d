#include "screens/server_search.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Ends each field in the searched text. A query without it cannot match
// across two fields; one with it is tested field by field.
constexpr QChar kSeparator(0xFFFF);
constexpr size_t kRecentAnswers = 8;

}  // namespace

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
    fields_.clear();
    fieldStarts_.clear();
    recent_.clear();
    fieldStarts_.reserve(3 * servers_.size() + 1);
    for (const auto &server : servers_) {
        for (const QString *field : {&server->name(), &server->countryCode(), &server->countryString()}) {
            fieldStarts_.push_back(std::int32_t(fields_.size()));
            fields_ += field->toLower();
            fields_ += kSeparator;
        }
    }
    fieldStarts_.push_back(std::int32_t(fields_.size()));
    fields_.squeeze();
    frequency_.assign(0x10000, 0);
    for (const QChar c : std::as_const(fields_))
        ++frequency_[c.unicode()];
}

bool ServerSearch::holds(const ServerList &servers) const
{
    // Copies of the kept list answer at once; another list is compared record by record.
    return servers == servers_;
}

std::vector<int> ServerSearch::matching(const QString &lowerCaseQuery)
{
    if (lowerCaseQuery.isEmpty()) {
        std::vector<int> rows(servers_.size());
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    const Answer *narrowest = nullptr;
    for (auto answer = recent_.begin(); answer != recent_.end(); ++answer) {
        if (answer->query == lowerCaseQuery) {
            // Asked again: the latest once more.
            std::rotate(answer, answer + 1, recent_.end());
            return recent_.back().rows;
        }
        // Every server that holds the query holds any part of it.
        if (lowerCaseQuery.contains(answer->query) &&
            (!narrowest || answer->rows.size() < narrowest->rows.size()))
            narrowest = &*answer;
    }
    std::vector<int> rows = search(lowerCaseQuery, narrowest ? &narrowest->rows : nullptr);
    if (recent_.size() >= kRecentAnswers)
        recent_.erase(recent_.begin());
    recent_.push_back({lowerCaseQuery, rows});
    return rows;
}

std::vector<int> ServerSearch::search(QStringView query, const std::vector<int> *candidates) const
{
    std::vector<int> rows;
    const QStringView text(fields_);
    const auto field = [&](size_t i) {
        return text.sliced(fieldStarts_[i], fieldStarts_[i + 1] - fieldStarts_[i] - 1);
    };
    if (candidates || query.contains(kSeparator)) {
        const auto holds = [&](size_t server) {
            if (!query.contains(kSeparator)) {
                // Without the separator a hit cannot run from one field into the next.
                const size_t begin = size_t(fieldStarts_[3 * server]);
                return text.sliced(qsizetype(begin), fieldStarts_[3 * server + 3] - qsizetype(begin))
                    .contains(query);
            }
            return field(3 * server).contains(query) || field(3 * server + 1).contains(query) ||
                   field(3 * server + 2).contains(query);
        };
        if (candidates) {
            for (int server : *candidates) {
                if (holds(size_t(server)))
                    rows.push_back(server);
            }
        } else {
            for (size_t server = 0; server < servers_.size(); ++server) {
                if (holds(server))
                    rows.push_back(int(server));
            }
        }
        return rows;
    }
    // One pass over the whole text for the query's rarest character, each
    // place checked for the whole query: a hit lies inside one field and
    // names its server; the search goes on after that server's fields.
    qsizetype rare = 0;
    for (qsizetype i = 1; i < query.size(); ++i) {
        if (frequency_[query[i].unicode()] < frequency_[query[rare].unicode()])
            rare = i;
    }
    const QChar key = query[rare];
    qsizetype from = 0;  // where the next server's fields start
    size_t next = 1;     // the first field start beyond `from`
    for (qsizetype at = text.indexOf(key, rare); at >= 0; at = text.indexOf(key, at + 1)) {
        const qsizetype start = at - rare;
        if (start < from || start + query.size() > text.size() || text.sliced(start, query.size()) != query)
            continue;
        // Hits come in order: the field holding this one lies ahead of the last.
        while (fieldStarts_[next] <= start)
            ++next;
        const size_t server = (next - 1) / 3;
        rows.push_back(int(server));
        next = 3 * (server + 1);
        from = fieldStarts_[next];
        ++next;
        at = from + rare - 1;
    }
    return rows;
}
