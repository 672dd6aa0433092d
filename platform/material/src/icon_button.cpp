/*
 * Implements a fixed-size square button that shows a single Material icon, with a circular state
 * layer when pressed or hovered and a faded icon when disabled. The icon's ligature name doubles
 * as the accessible name, so an unknown code point leaves the button without one.
 */
#include "material/icon_button.h"

#include "material/material_icon.h"
#include "material/theme_data.h"

#include <QPainter>

MaterialIconButton::MaterialIconButton(uint32_t codePoint, QWidget *parent)
    : QAbstractButton(parent)
    , codePoint_(codePoint)
{
    setCursor(Qt::PointingHandCursor);
    // Reachable by Tab but not focused by clicking.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kSize, kSize);
    setAccessibleName(materialIconName(codePoint));
}

void MaterialIconButton::setCodePoint(uint32_t codePoint)
{
    codePoint_ = codePoint;
    setAccessibleName(materialIconName(codePoint));
    update();
}

void MaterialIconButton::setIconSize(qreal size)
{
    iconSize_ = size;
    update();
}

void MaterialIconButton::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void MaterialIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        // Material's state layer: the content colour at a low opacity.
        QColor overlay = Theme::of().colorScheme.onSurface;
        overlay.setAlphaF(isDown() ? 0.10f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(overlay);
        // The state layer is a circle inset 4 px from every side of the square.
        painter.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
    }
    QColor color = color_;
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.38f);
    paintMaterialIcon(painter, rect(), codePoint_, iconSize_, color);
}

void MaterialIconButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void MaterialIconButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}
