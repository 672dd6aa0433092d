/*
 * Holds the search result as positions into the servers kept by a ServerSearch, searched again
 * only when the list or the query changed, and the selected record, compared by pointer identity.
 * update() resets the whole model. A change of selection emits dataChanged for the old and the new
 * row only. Measured tile heights are cached by position in the list, so they serve any search
 * result over the same list.
 */
#include "screens/server_list_model.h"

ServerListModel::ServerListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ServerListModel::update(const ServerList &servers, const QString &lowerCaseQuery)
{
    // searched_ makes the first update search even when the list and the query equal the starting
    // state.
    const bool sameList = search_.holds(servers);
    if (searched_ && sameList && lowerCaseQuery == query_)
        return;
    beginResetModel();
    // A new list drops the cached heights, because the positions now refer to other servers.
    if (!sameList) {
        search_.setServers(servers);
        tileHeights_.clear();
    }
    query_ = lowerCaseQuery;
    rows_ = search_.matching(query_);
    searched_ = true;
    ++searchCount_;
    endResetModel();
}

void ServerListModel::setSelectedServer(const std::shared_ptr<const VpnServer> &server)
{
    if (server == selected_)
        return;
    // Rows are looked up before and after the swap. Either may be -1, for a null record or one
    // filtered out, and is then skipped.
    const int oldRow = rowOf(selected_.get());
    selected_ = server;
    const int newRow = rowOf(selected_.get());
    for (int row : {oldRow, newRow}) {
        if (row >= 0)
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
}

std::shared_ptr<const VpnServer> ServerListModel::serverAt(int row) const
{
    if (row < 0 || row >= int(rows_.size()))
        return nullptr;
    return search_.servers()[size_t(rows_[size_t(row)])];
}

bool ServerListModel::isSelectedRow(int row) const
{
    return row >= 0 && row < int(rows_.size()) && selected_ &&
           search_.servers()[size_t(rows_[size_t(row)])] == selected_;
}

float &ServerListModel::measuredTileHeight(int row, bool bold, qreal width, const QFont &font) const
{
    // Example: a width change from 300 to 320 refills every entry with -1, so every tile is
    // measured again.
    if (width != tileWidth_ || font != tileFont_ || tileHeights_.size() != search_.servers().size()) {
        tileWidth_ = width;
        tileFont_ = font;
        tileHeights_.assign(search_.servers().size(), {-1.0F, -1.0F});
    }
    // `row` must lie within the current rows. Slot 0 holds the normal height and slot 1 the bold
    // (selected) height.
    return tileHeights_[size_t(rows_[size_t(row)])][bold ? 1 : 0];
}

int ServerListModel::rowOf(const VpnServer *server) const
{
    if (!server)
        return -1;
    const ServerList &servers = search_.servers();
    // A linear scan over the shown rows, comparing record addresses.
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (servers[size_t(rows_[row])].get() == server)
            return int(row);
    }
    return -1;
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<const VpnServer> server = serverAt(index.row());
    if (!server || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return server->name();
    case CountryCodeRole:
        return server->countryCode();
    case CountryStringRole:
    case Qt::AccessibleDescriptionRole:
        return server->countryString();
    case SelectedRole:
        // Pointer comparison: only this very record counts as selected, not an equal copy.
        return server == selected_;
    default:
        return {};
    }
}
