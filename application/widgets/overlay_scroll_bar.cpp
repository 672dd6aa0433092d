/*
 * Mirrors the area's own vertical bar. The two bars' values are linked both ways, and range
 * changes rerun follow. An event filter on the viewport places the bar again on the viewport's
 * right edge whenever the viewport moves or resizes. The area's bar is hidden but still holds the
 * scroll state.
 */
#include "widgets/overlay_scroll_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea *area)
    : QScrollBar(Qt::Vertical, area)
    , area_(area)
{
    setObjectName(QStringLiteral("overlayScrollBar"));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *inner = area->verticalScrollBar();
    connect(inner, &QAbstractSlider::rangeChanged, this, &OverlayScrollBar::follow);
    // QAbstractSlider emits valueChanged only on a real change, so the two-way link settles after
    // one round.
    connect(inner, &QAbstractSlider::valueChanged, this, &QAbstractSlider::setValue);
    connect(this, &QAbstractSlider::valueChanged, inner, &QAbstractSlider::setValue);
    area->viewport()->installEventFilter(this);
    follow();
}

void OverlayScrollBar::follow()
{
    const QScrollBar *inner = area_->verticalScrollBar();
    setRange(inner->minimum(), inner->maximum());
    setPageStep(inner->pageStep());
    setSingleStep(inner->singleStep());
    setValue(inner->value());
    // Hidden when the range is empty, that is when the content fits.
    setVisible(maximum() > minimum());
    place();
}

void OverlayScrollBar::place()
{
    const QRect viewport = area_->viewport()->geometry();
    const int width = sizeHint().width();
    // Spans the viewport's full height at its right edge; for example, a viewport from x 0 to 299
    // with an 8-wide bar puts the bar at x 292.
    setGeometry(viewport.right() + 1 - width, viewport.top(), width, viewport.height());
    // Raising keeps the bar above the viewport, so the content cannot cover it.
    raise();
}

bool OverlayScrollBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == area_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    // The event is not consumed, so the viewport still receives it.
    return QScrollBar::eventFilter(watched, event);
}
