/*
 * Draws an indeterminate spinner whose arc grows and shrinks while the whole ring turns, with all
 * motion derived from the elapsed time on clock_ rather than from stored state. A 16 ms timer that
 * runs only while the widget is shown triggers repaints, and each paint computes the arc from the
 * clock. The clock starts at construction and is never reset, so hiding and showing again resumes
 * at the current phase instead of restarting.
 */
#include "material/circular_progress_indicator.h"

#include "material/theme_data.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// One grow-and-shrink of the arc; the whole spinner turns meanwhile.
constexpr qreal kCycleMs = 1333;
// One full turn of the base rotation; it is independent of the cycle length, so the two drift
// against each other.
constexpr qreal kTurnMs = 2222;
constexpr qreal kMinSweep = 10;
constexpr qreal kMaxSweep = 270;

// Cubic ease-in-out on [0, 1]; input outside that range is clamped, so a phase that has not
// started yet gives 0 and a finished one gives 1.
qreal easeInOut(qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}
}  // namespace

CircularProgressIndicator::CircularProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

void CircularProgressIndicator::setColor(const QColor &color)
{
    color_ = color;
    update();
}

QColor CircularProgressIndicator::color() const
{
    // The theme's primary colour is read at paint time whenever no explicit colour was set.
    return color_.value_or(Theme::of().colorScheme.primary);
}

void CircularProgressIndicator::setStrokeWidth(qreal width)
{
    strokeWidth_ = width;
    update();
}

void CircularProgressIndicator::showEvent(QShowEvent *event)
{
    timer_.start();
    QWidget::showEvent(event);
}

void CircularProgressIndicator::hideEvent(QHideEvent *event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent *)
{
    // Example at 333 ms: cycle = 0.25, head = easeInOut(0.5) = 0.5, tail = 0, sweep = 10 + 0.5 ×
    // 260 = 140 degrees.
    const qreal ms = qreal(clock_.elapsed());
    const qreal cycle = std::fmod(ms, kCycleMs) / kCycleMs;
    const qreal cycles = std::floor(ms / kCycleMs);
    // The head leads in the first half of a cycle, the tail catches up in the second.
    const qreal head = easeInOut(cycle * 2);
    const qreal tail = easeInOut(cycle * 2 - 1);
    const qreal sweep = kMinSweep + (head - tail) * (kMaxSweep - kMinSweep);
    // Adding cycles × 260 makes the start continuous across cycles: at a cycle's end tail is 1,
    // adding 260, and the next cycle's cycles term adds the same 260 when tail drops back to 0.
    const qreal start = std::fmod(
        ms / kTurnMs * 360 + tail * (kMaxSweep - kMinSweep) + cycles * (kMaxSweep - kMinSweep), 360.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color(), strokeWidth_);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    // Subtracting the stroke width keeps the whole pen inside the widget, because the stroke is
    // centred on the circle's edge.
    const qreal side = qMin(width(), height()) - strokeWidth_;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    // Qt counts angles anticlockwise from three o'clock in 1/16 degrees.
    painter.drawArc(circle, int(-(start - 90) * 16), int(-sweep * 16));
}
