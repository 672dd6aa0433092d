#include "screens/server_tile_delegate.h"

#include "material/country_flag.h"
#include "material/theme_data.h"
#include "screens/server_list_model.h"

#include <QAbstractItemView>
#include <QPainter>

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

ServerTileDelegate::ServerTileDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QSize ServerTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 250, kTileHeight + kSeparatorHeight};
}

void ServerTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const bool selected = index.data(ServerListModel::SelectedRole).toBool();
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString countryCode = index.data(ServerListModel::CountryCodeRole).toString();
    const QString countryString = index.data(ServerListModel::CountryStringRole).toString();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QRectF tile(option.rect.x(), option.rect.y(), option.rect.width(), kTileHeight);
    if (selected)
        painter->fillRect(tile, QColor::fromRgba(kSelectedTile));
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(tile, QColor(0, 0, 0, 10));  // Material's hover overlay

    const QRectF flagBox(tile.left() + kPaddingStart, tile.center().y() - kFlagHeight / 2, kFlagWidth,
                         kFlagHeight);
    CountryFlag::paint(*painter, flagBox, countryCode, BoxFit::fill);

    const qreal textLeft = flagBox.right() + kTitleGap;
    const qreal textWidth = qMax<qreal>(0, tile.right() - kPaddingEnd - textLeft);
    const qreal textTop = tile.center().y() - (kTitleLine + kSubtitleLine) / 2;

    QFont titleFont = option.font;
    titleFont.setPixelSize(int(kTitleSize));
    titleFont.setWeight(selected ? QFont::Bold : QFont::Normal);
    painter->setFont(titleFont);
    painter->setPen(selected ? Theme::of().primaryColor : QColor::fromRgba(kTitle));
    const QRectF titleBox(textLeft, textTop, textWidth, kTitleLine);
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(titleFont).elidedText(name, Qt::ElideRight, textWidth));

    QFont subtitleFont = option.font;
    subtitleFont.setPixelSize(int(kSubtitleSize));
    subtitleFont.setWeight(QFont::Normal);
    painter->setFont(subtitleFont);
    painter->setPen(QColor::fromRgba(kSubtitle));
    const QRectF subtitleBox(textLeft, titleBox.bottom(), textWidth, kSubtitleLine);
    painter->drawText(subtitleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(subtitleFont).elidedText(countryString, Qt::ElideRight, textWidth));

    // The divider goes between rows, not after the last one.
    if (index.row() + 1 < index.model()->rowCount()) {
        const QRectF divider(tile.left() + kDividerIndent, tile.bottom(), tile.width() - 2 * kDividerIndent,
                             kSeparatorHeight);
        painter->fillRect(divider, QColor::fromRgba(kDivider));
    }
    painter->restore();
}
