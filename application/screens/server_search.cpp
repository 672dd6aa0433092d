#include "screens/server_search.h"

#include "async/background.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Ends each field in the searched text. A query without it cannot match
// across two fields; one with it is tested field by field.
constexpr QChar kSeparator(0xFFFF);
constexpr size_t kRecentAnswers = 8;
// Lists shorter than this are indexed at once (about a millisecond per thousand servers).
constexpr size_t kIndexedAtOnce = 5000;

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
    recent_.clear();
    index_.reset();
    indexing_ = {};
    if (servers_.size() < kIndexedAtOnce)
        index_ = buildIndex(servers_);
    else
        indexing_ = runInBackground([servers = servers_] { return buildIndex(servers); });
}

std::shared_ptr<const ServerSearch::Index> ServerSearch::buildIndex(const ServerList &servers)
{
    auto index = std::make_shared<Index>();
    index->fieldStarts.reserve(3 * servers.size() + 1);
    for (const auto &server : servers) {
        for (const QString *field : {&server->name(), &server->countryCode(), &server->countryString()}) {
            index->fieldStarts.push_back(std::int32_t(index->fields.size()));
            index->fields += field->toLower();
            index->fields += kSeparator;
        }
    }
    index->fieldStarts.push_back(std::int32_t(index->fields.size()));
    index->fields.squeeze();
    index->frequency.assign(0x10000, 0);
    for (const QChar c : std::as_const(index->fields))
        ++index->frequency[c.unicode()];
    return index;
}

const ServerSearch::Index &ServerSearch::index()
{
    if (!index_) {
        index_ = indexing_.result();  // waits for the worker
        indexing_ = {};
    }
    return *index_;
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

std::vector<int> ServerSearch::search(QStringView query, const std::vector<int> *candidates)
{
    std::vector<int> rows;
    const Index &index = this->index();
    const std::vector<std::int32_t> &fieldStarts = index.fieldStarts;
    const std::vector<std::uint32_t> &frequency = index.frequency;
    const QStringView text(index.fields);
    const auto field = [&](size_t i) {
        return text.sliced(fieldStarts[i], fieldStarts[i + 1] - fieldStarts[i] - 1);
    };
    if (candidates || query.contains(kSeparator)) {
        const auto holds = [&](size_t server) {
            if (!query.contains(kSeparator)) {
                // Without the separator a hit cannot run from one field into the next.
                const size_t begin = size_t(fieldStarts[3 * server]);
                return text.sliced(qsizetype(begin), fieldStarts[3 * server + 3] - qsizetype(begin))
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
        if (frequency[query[i].unicode()] < frequency[query[rare].unicode()])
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
        while (fieldStarts[next] <= start)
            ++next;
        const size_t server = (next - 1) / 3;
        rows.push_back(int(server));
        next = 3 * (server + 1);
        from = fieldStarts[next];
        ++next;
        at = from + rare - 1;
    }
    return rows;
}
