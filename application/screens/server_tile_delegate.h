#pragma once
// Paints one row of the server list as a Material list tile: the flag, the
// name in bold primary blue on a light blue ground when selected, the country
// text under it, and a divider between rows. Only visible rows are painted.

#include <QStyledItemDelegate>

class ServerTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // A two-line tile of a desktop (compact) density, and the divider under it.
    static constexpr int kTileHeight = 64;
    static constexpr int kSeparatorHeight = 1;

    explicit ServerTileDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
