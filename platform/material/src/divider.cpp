/*
 * Paints a horizontal line of a fixed thickness, vertically centred in a widget of fixed height
 * that stretches horizontally, leaving indent_ empty on the left and endIndent_ on the right.
 */
#include "material/divider.h"

#include <QPainter>

Divider::Divider(qreal height, qreal thickness, qreal indent, qreal endIndent, QColor color, QWidget *parent)
    : QWidget(parent)
    , height_(height)
    , thickness_(thickness)
    , indent_(indent)
    , endIndent_(endIndent)
    , color_(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(Divider::sizeHint().height());
}

QSize Divider::sizeHint() const
{
    // The preferred width is only the two indents; the Expanding horizontal policy supplies the
    // line's actual length.
    return {qCeil(indent_ + endIndent_), qMax(0, qCeil(height_))};
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal top = (height() - thickness_) / 2;
    painter.fillRect(QRectF(indent_, top, width() - indent_ - endIndent_, thickness_), color_);
}
