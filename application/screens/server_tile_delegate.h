#pragma once
// Paints one row of the server list as a Material list tile: the flag, the
// name in bold primary blue on a light blue ground when selected, the country
// text under it, and a divider between rows. A long name or country wraps and
// the tile grows. The list's padding above the first row and below the last
// is part of those rows, so it scrolls with them. Only visible rows are painted.

#include <QFont>
#include <QFontMetricsF>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

class ServerTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // A two-line tile of a desktop (compact) density, and the divider under it.
    static constexpr int kTileHeight = 64;
    static constexpr int kSeparatorHeight = 1;
    // The list's padding above its first row and below its last.
    static constexpr int kListPadding = 8;

    explicit ServerTileDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Layout;
    struct Fonts {
        QFont base;      // the view's font they are made from
        QFont title[2];  // normal, selected (bold)
        QFont subtitle;
        QFontMetricsF titleMetrics[2];
        QFontMetricsF subtitleMetrics;
        std::vector<float> advances[3];  // of the two titles' fonts and the subtitle's, as measured
    };
    // The fonts of the view's font, made once: a row's height is measured for
    // every row of a new list.
    mutable std::optional<Fonts> fonts_;

    // The tile's height for a row: what layoutFor gives, without laying out a
    // text that fits on one line.
    qreal tileHeight(const QStyleOptionViewItem &option, const QModelIndex &index, qreal width,
                     bool selected) const;
    // Where the tile and its texts go in a row of the given width.
    static Layout layoutFor(const QStyleOptionViewItem &option, const QModelIndex &index, qreal width);
};
