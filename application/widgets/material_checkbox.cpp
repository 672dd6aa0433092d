/*
 * Draws a checkbox whose state is owned outside it. A click only emits changed with the negated
 * value, and the box changes only when the owner calls setValue. Painting reads the theme each
 * time. While the box is hovered, focused or pressed, a translucent circle covers the tap area.
 * Then comes either a filled rounded box with a check mark or an outlined one.
 */
#include "widgets/material_checkbox.h"

#include "material/theme_data.h"

#include <QPainter>
#include <QPainterPath>

MaterialCheckbox::MaterialCheckbox(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // The shown value follows the owner, not the click.
    setCheckable(false);
    connect(this, &QAbstractButton::clicked, this, [this] { emit changed(!value_); });
}

void MaterialCheckbox::setValue(bool value)
{
    // An unchanged value repaints nothing. No signal is emitted, so an owner may call this from
    // its changed handler without a loop.
    if (value == value_)
        return;
    value_ = value;
    // The accessible description carries the state because the button is not checkable.
    setAccessibleDescription(value ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    update();
}

// The overlay depends on hover, so entering and leaving both repaint.
void MaterialCheckbox::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void MaterialCheckbox::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void MaterialCheckbox::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = Theme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();

    if (isEnabled() && (underMouse() || hasFocus() || isDown())) {
        QColor overlay = value_ ? theme.colorScheme.primary : theme.colorScheme.onSurface;
        // Pressing gives a slightly stronger overlay than hover or focus, 12% against 8%.
        overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(overlay);
        painter.drawEllipse(area.center(), area.width() / 2, area.height() / 2);
    }

    QRectF box(0, 0, kBoxSize, kBoxSize);
    // The 18-point box is centred in the widget however large it is laid out.
    box.moveCenter(area.center());
    if (value_) {
        QPainterPath path;
        path.addRoundedRect(box, 2, 2);
        painter.fillPath(path, theme.colorScheme.primary);
        QPen check(theme.colorScheme.onPrimary, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        painter.setPen(check);
        const QPointF origin = box.topLeft();
        // The three points are relative to the box's corner: the left arm, the bottom of the
        // check, then the tip of the right arm.
        painter.drawPolyline(
            QPolygonF({origin + QPointF(4, 9.5), origin + QPointF(7.5, 13), origin + QPointF(14, 5.5)}));
    } else {
        painter.setPen(QPen(theme.colorScheme.onSurface, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 2-point pen so the outline stays inside the box.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
}
