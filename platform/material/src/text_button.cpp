/*
 * Implements a Material text button: a label, optionally led by an 18 px icon, drawn in the
 * theme's primary colour with no background except a pill-shaped state layer on hover, press or
 * focus. The size and the paint position are computed from the same constants and label font, so
 * the content drawn matches the width sizeHint reports.
 */
#include "material/text_button.h"

#include "material/material_icon.h"
#include "material/theme_data.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// Material 3: 40 high, 12 of padding, 16 after the label when there is an
// icon, an 18-point icon 8 before the label.
constexpr qreal kHeight = 40;
constexpr qreal kPadding = 12;
constexpr qreal kEndPaddingWithIcon = 16;
constexpr qreal kIconSize = 18;
constexpr qreal kIconGap = 8;
constexpr int kMinWidth = 64;

QFont labelFont(const QFont &base)
{
    // The label font is taken from the theme on each call, so theme changes apply at the next
    // layout or paint.
    return Theme::of().textTheme.labelLarge.font(base);
}
}  // namespace

TextButton::TextButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

TextButton::TextButton(uint32_t iconCodePoint, const QString &text, QWidget *parent)
    : TextButton(text, parent)
{
    // The delegated constructor runs first; only the icon is added here.
    icon_ = iconCodePoint;
}

QColor TextButton::currentForegroundColor() const
{
    const ThemeData &theme = Theme::of();
    if (!isEnabled()) {
        QColor color = theme.colorScheme.onSurface;
        color.setAlphaF(0.38f);
        return color;
    }
    return theme.colorScheme.primary;
}

QSize TextButton::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(labelFont(font())).horizontalAdvance(text());
    qreal width = kPadding + textWidth + kPadding;
    if (icon_)
        width = kPadding + kIconSize + kIconGap + textWidth + kEndPaddingWithIcon;
    // Example: a 40 px label gives 12 + 40 + 12 = 64; with an icon, 12 + 18 + 8 + 40 + 16 = 94.
    // Anything narrower is raised to 64.
    return {qMax(kMinWidth, qCeil(width)), int(kHeight)};
}

void TextButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void TextButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor foreground = currentForegroundColor();
    const QRectF shape = rect();

    // Pressed uses 10% opacity; hover and focus use 8%, and a disabled button shows no layer.
    if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
        QPainterPath path;
        path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        QColor overlay = foreground;
        overlay.setAlphaF(isDown() ? 0.10f : 0.08f);
        painter.fillPath(path, overlay);
    }

    const QFont font = labelFont(this->font());
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    qreal contentWidth = textWidth + (icon_ ? kIconSize + kIconGap : 0);
    // Example at the 94 px width: content is 66 wide, x = 47 − 33 = 14, and the shift below moves
    // it to 12, exactly the start padding.
    qreal x = shape.center().x() - contentWidth / 2;
    if (icon_) {
        // Icon and label stay together in the middle, shifted by the uneven padding.
        x -= (kEndPaddingWithIcon - kPadding) / 2;
        paintMaterialIcon(painter, QRectF(x, (shape.height() - kIconSize) / 2, kIconSize, kIconSize), *icon_,
                          kIconSize, foreground);
        x += kIconSize + kIconGap;
    }
    painter.setFont(font);
    painter.setPen(foreground);
    // One pixel of slack past the measured advance keeps fractional widths from cutting off the
    // last glyph.
    painter.drawText(QRectF(x, 0, textWidth + 1, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
