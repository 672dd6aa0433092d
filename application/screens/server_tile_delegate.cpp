/*
 * Measures and paints the server list's tiles: a flag, a wrapping name, a country line, padding
 * before the first row and after the last, and a divider between rows. layoutFor() computes the
 * full geometry, used for painting and for any model other than ServerListModel. For
 * ServerListModel, sizeHint() takes a cached height per server; when none is cached, tileHeight()
 * computes it and skips text layout for texts whose summed character advances fit one line. Fonts,
 * metrics and advances are kept in fonts_ and rebuilt when the view's font changes.
 */
#include "screens/server_tile_delegate.h"

#include "material/country_flag.h"
#include "material/theme_data.h"
#include "screens/server_list_model.h"

#include <QAbstractItemView>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal kPaddingStart = 16;
constexpr qreal kPaddingEnd = 24;
constexpr qreal kFlagWidth = 30;
constexpr qreal kFlagHeight = 20;
constexpr qreal kTitleGap = 16;
constexpr qreal kTitleSize = 14;
constexpr qreal kTitleLine = 20;
constexpr qreal kSubtitleSize = 12;
constexpr qreal kSubtitleLine = 16;
constexpr qreal kDividerIndent = 16;

constexpr QRgb kSelectedTile = 0xFFE3F2FD;
constexpr QRgb kTitle = 0xDD000000;
constexpr QRgb kSubtitle = 0xFF757575;
constexpr QRgb kDivider = 0xFFE0E0E0;

}  // namespace

struct ServerTileDelegate::Layout {
    QRectF tile;
    QRectF title;
    QRectF subtitle;
    QFont titleFont;
    QFont subtitleFont;
    qreal rowHeight = 0;
};

ServerTileDelegate::ServerTileDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

namespace {

// Measuring and drawing use the same flags, so a measured height matches the drawn text.
constexpr int kWrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The width a row gets: the list's, whose scroll bars lie over the rows.
qreal rowWidth(const QStyleOptionViewItem &option)
{
    // The viewport's width is used, so every row is measured at the full width; 250 applies only
    // with no view and an empty rect.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        return view->viewport()->width();
    return option.rect.width() > 0 ? option.rect.width() : 250;
}

qreal wrappedHeight(const QFont &font, qreal width, const QString &text, qreal line)
{
    // A very tall box lets wrapping alone set the height; the result is rounded up and never less
    // than one line.
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), kWrap, text);
    return qMax(line, std::ceil(bounds.height()));
}

}  // namespace

ServerTileDelegate::Layout ServerTileDelegate::layoutFor(const QStyleOptionViewItem &option,
                                                         const QModelIndex &index, qreal width)
{
    Layout layout;
    // A selected row has a bold title, which can wrap differently, so the row's height depends on
    // selection.
    const bool selected = index.data(ServerListModel::SelectedRole).toBool();
    const bool first = index.row() == 0;
    const bool last = index.row() + 1 == index.model()->rowCount();

    layout.titleFont = option.font;
    layout.titleFont.setPixelSize(int(kTitleSize));
    layout.titleFont.setWeight(selected ? QFont::Bold : QFont::Normal);
    layout.subtitleFont = option.font;
    layout.subtitleFont.setPixelSize(int(kSubtitleSize));
    layout.subtitleFont.setWeight(QFont::Normal);

    const qreal textLeft = kPaddingStart + kFlagWidth + kTitleGap;
    // Example: a width of 400 leaves 400 − 24 − 62 = 314 for the text; the floor of 1 keeps
    // measurement valid in a very narrow row.
    const qreal textWidth = qMax<qreal>(1, width - kPaddingEnd - textLeft);
    const qreal titleHeight =
        wrappedHeight(layout.titleFont, textWidth, index.data(Qt::DisplayRole).toString(), kTitleLine);
    const qreal subtitleHeight =
        wrappedHeight(layout.subtitleFont, textWidth,
                      index.data(ServerListModel::CountryStringRole).toString(), kSubtitleLine);
    // The two lines sit in the middle of a tile of the usual height; longer
    // texts make it taller, with the same room above and below them.
    const qreal textHeight = titleHeight + subtitleHeight;
    // Example: a title of 20 and a subtitle of 16 give kTileHeight; a title wrapping to 40 makes
    // the tile 20 taller.
    const qreal tileHeight =
        qMax<qreal>(kTileHeight, textHeight + (kTileHeight - kTitleLine - kSubtitleLine));

    const qreal top = first ? kListPadding : 0;
    layout.tile = QRectF(0, top, width, tileHeight);
    // The text block is centred vertically on the tile.
    const qreal textTop = layout.tile.center().y() - textHeight / 2;
    layout.title = QRectF(textLeft, textTop, textWidth, titleHeight);
    layout.subtitle = QRectF(textLeft, layout.title.bottom(), textWidth, subtitleHeight);
    // The first row adds the list padding above; below the tile comes the list padding for the
    // last row, otherwise the separator's band.
    layout.rowHeight = top + tileHeight + (last ? kListPadding : kSeparatorHeight);
    return layout;
}

namespace {

// Latin characters, whose advances are kept: most names and countries fit
// on one line by the sum of those alone, without shaping the text.
constexpr char16_t kKeptAdvances = 0x250;

bool fitsOnOneLine(const QFontMetricsF &metrics, std::vector<float> &advances, const QString &text,
                   qreal width)
{
    // Advances are measured per character on first use and kept; -1 marks a character not yet
    // measured.
    qreal sum = 0;
    bool simple = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters and anything from 0x250 up stop the quick sum; the check below
        // handles those texts.
        if (u < 0x20 || u >= kKeptAdvances) {
            simple = false;
            break;
        }
        float &advance = advances[u];
        if (advance < 0)
            advance = float(metrics.horizontalAdvance(c));
        sum += advance;
    }
    // Room for kerning, and for the rounding of a text that just fills the
    // line: that one is laid out in full.
    if (simple && sum + 0.25 * qreal(text.size()) + 2 < width)
        return true;
    // Any line break means more than one line, whatever the width.
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    // A text within one pixel of the width is treated as wrapping, and wrappedHeight then lays it
    // out in full.
    return metrics.horizontalAdvance(text) < width - 1;
}

}  // namespace

qreal ServerTileDelegate::tileHeight(const QStyleOptionViewItem &option, const QModelIndex &index,
                                     qreal width, bool selected) const
{
    // Rebuilt only when the view's font changes; the advances are reset with it, because they
    // belong to the old metrics.
    if (!fonts_ || fonts_->base != option.font) {
        QFont title = option.font;
        title.setPixelSize(int(kTitleSize));
        QFont titleBold = title;
        title.setWeight(QFont::Normal);
        titleBold.setWeight(QFont::Bold);
        QFont subtitle = option.font;
        subtitle.setPixelSize(int(kSubtitleSize));
        subtitle.setWeight(QFont::Normal);
        // Index 0 is the normal title and 1 the bold, chosen by `selected`; the third advances
        // table belongs to the subtitle.
        fonts_.emplace(Fonts{option.font,
                             {title, titleBold},
                             subtitle,
                             {QFontMetricsF(title), QFontMetricsF(titleBold)},
                             QFontMetricsF(subtitle),
                             {}});
        for (std::vector<float> &advances : fonts_->advances)
            advances.assign(kKeptAdvances, -1.0F);
    }
    const qreal textWidth = qMax<qreal>(1, width - kPaddingEnd - (kPaddingStart + kFlagWidth + kTitleGap));
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString country = index.data(ServerListModel::CountryStringRole).toString();
    // Most texts fit on one line: only the others are laid out to count their lines.
    const qreal titleHeight =
        fitsOnOneLine(fonts_->titleMetrics[selected], fonts_->advances[selected], name, textWidth)
            ? kTitleLine
            : wrappedHeight(fonts_->title[selected], textWidth, name, kTitleLine);
    const qreal subtitleHeight =
        fitsOnOneLine(fonts_->subtitleMetrics, fonts_->advances[2], country, textWidth)
            ? kSubtitleLine
            : wrappedHeight(fonts_->subtitle, textWidth, country, kSubtitleLine);
    // The same formula as layoutFor uses for the tile's height.
    return qMax<qreal>(kTileHeight,
                       titleHeight + subtitleHeight + (kTileHeight - kTitleLine - kSubtitleLine));
}

QSize ServerTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const qreal width = rowWidth(option);
    const auto *model = qobject_cast<const ServerListModel *>(index.model());
    // With any other model there is no cache, and the full layout runs for every row.
    if (!model)
        return {int(width), int(std::ceil(layoutFor(option, index, width).rowHeight))};
    // The view asks for every row after each search: the tile's height is
    // measured once per server; the list's padding goes by position.
    const int row = index.row();
    const bool selected = model->isSelectedRow(row);
    // A reference into the model's cache: writing it stores the height for this server.
    float &tile = model->measuredTileHeight(row, selected, width, option.font);
    if (tile < 0)
        tile = float(tileHeight(option, index, width, selected));
    // Padding depends on position, which changes between searches, so it is added here and not
    // cached.
    const qreal top = row == 0 ? kListPadding : 0;
    const qreal bottom = row + 1 == model->rowCount() ? kListPadding : kSeparatorHeight;
    return {int(width), int(std::ceil(top + qreal(tile) + bottom))};
}

void ServerTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const bool selected = index.data(ServerListModel::SelectedRole).toBool();
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString countryCode = index.data(ServerListModel::CountryCodeRole).toString();
    const QString countryString = index.data(ServerListModel::CountryStringRole).toString();
    const QPointF origin = option.rect.topLeft();
    // Painting needs the rectangles, so it uses the full layout.
    const Layout layout = layoutFor(option, index, option.rect.width());

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QRectF tile = layout.tile.translated(origin);
    if (selected)
        painter->fillRect(tile, QColor::fromRgba(kSelectedTile));
    // The hover overlay is drawn over the selected fill, so both show at once.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(tile, QColor(0, 0, 0, 10));  // Material's hover overlay

    const QRectF flagBox(tile.left() + kPaddingStart, tile.center().y() - kFlagHeight / 2, kFlagWidth,
                         kFlagHeight);
    // The flag is centred vertically in the tile, after the start padding.
    CountryFlag::paint(*painter, flagBox, countryCode, BoxFit::fill);

    painter->setFont(layout.titleFont);
    // A selected row's title uses the theme's primary colour.
    painter->setPen(selected ? Theme::of().primaryColor : QColor::fromRgba(kTitle));
    painter->drawText(layout.title.translated(origin), kWrap, name);

    painter->setFont(layout.subtitleFont);
    painter->setPen(QColor::fromRgba(kSubtitle));
    painter->drawText(layout.subtitle.translated(origin), kWrap, countryString);

    // The divider goes between rows, not after the last one.
    if (index.row() + 1 < index.model()->rowCount()) {
        // Indented on both sides and drawn in the separator band just below the tile.
        const QRectF divider(tile.left() + kDividerIndent, tile.bottom(), tile.width() - 2 * kDividerIndent,
                             kSeparatorHeight);
        painter->fillRect(divider, QColor::fromRgba(kDivider));
    }
    // Restored so the font, pen and hints set here do not carry over to the next item.
    painter->restore();
}
