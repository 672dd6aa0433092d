#pragma once
// The rows of the home screen's server list: the servers that pass the search,
// in list order, and which of them is the selected record (by identity).

#include "screens/server_search.h"

#include <QAbstractListModel>
#include <QFont>

#include <array>

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        CountryCodeRole = Qt::UserRole + 1,
        CountryStringRole,
        SelectedRole,
    };

    explicit ServerListModel(QObject *parent = nullptr);

    // Shows the servers of `servers` that the lower-cased query matches. The list
    // is searched again whenever it or the query changed.
    void update(const ServerList &servers, const QString &lowerCaseQuery);
    // Marks the row holding this very record; nullptr marks none.
    void setSelectedServer(const std::shared_ptr<const VpnServer> &server);

    // The record of a row, or nullptr outside the rows.
    std::shared_ptr<const VpnServer> serverAt(int row) const;
    // The row holding this very record, or -1.
    int rowOf(const VpnServer *server) const;
    const VpnServer *selectedServer() const { return selected_.get(); }
    // How many times the whole list has been searched.
    int searchCount() const { return searchCount_; }
    bool isSelectedRow(int row) const;

    // The height the view measured for a row's tile (bold: selected), kept per
    // server so that the rows of another search are laid out without measuring
    // text again; negative until measured. Forgotten when the list, the width
    // or the font changes.
    float &measuredTileHeight(int row, bool bold, qreal width, const QFont &font) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    ServerSearch search_;
    QString query_;
    std::vector<int> rows_;
    std::shared_ptr<const VpnServer> selected_;
    mutable std::vector<std::array<float, 2>> tileHeights_;  // by position in the list
    mutable qreal tileWidth_ = -1;
    mutable QFont tileFont_;
    bool searched_ = false;
    int searchCount_ = 0;
};
