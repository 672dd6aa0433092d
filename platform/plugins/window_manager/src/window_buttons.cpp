/*
 * Draws round close, minimise and maximise buttons in a row at the window's top-left and makes
 * their clicks act on that window. Each button paints a dot coloured by its kind, grey when
 * disabled and darker while pressed, and shows its symbol only while hovered, which is why
 * entering and leaving repaint it. setZoomEnabled greys out the maximise button alone.
 */
#include "window_buttons.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

QColor fillOf(WindowButton::Kind kind)
{
    // The return after the switch serves Maximize and any value outside the enum.
    switch (kind) {
    case WindowButton::Close:
        return QColor(0xFF, 0x5F, 0x57);
    case WindowButton::Minimize:
        return QColor(0xFE, 0xBC, 0x2E);
    case WindowButton::Maximize:
        break;
    }
    return QColor(0x28, 0xC8, 0x40);
}

}  // namespace

WindowButton::WindowButton(Kind kind, QWidget *parent)
    : QAbstractButton(parent)
    , kind_(kind)
{
    setFixedSize(kHitSize, kHitSize);
    // NoFocus keeps a click from taking keyboard focus from whatever holds it.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    static const char *const names[] = {"closeButton", "minimizeButton", "maximizeButton"};
    static const char *const labels[] = {"Close", "Minimise", "Maximise"};
    // Both arrays are indexed by kind, so their order must follow the values of Close, Minimize
    // and Maximize.
    setObjectName(QString::fromLatin1(names[kind]));
    setAccessibleName(QString::fromLatin1(labels[kind]));
    setToolTip(QString::fromLatin1(labels[kind]));
}

void WindowButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dot is centred in the fixed hit square, with half the spare width and height on each
    // side.
    const QRectF dot(QPointF((width() - kDiameter) / 2.0, (height() - kDiameter) / 2.0),
                     QSizeF(kDiameter, kDiameter));
    // A button that cannot act is a grey dot.
    const QColor fill = isEnabled() ? fillOf(kind_) : QColor(0xDD, 0xDD, 0xDD);
    painter.setPen(QPen(fill.darker(115), 0.5));
    painter.setBrush(isDown() ? fill.darker(120) : fill);
    painter.drawEllipse(dot);
    if (!underMouse() || !isEnabled())
        return;
    // The symbol shows while the pointer is over the button.
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = dot.center();
    // The cross reaches r from the centre on each axis; the minus and plus arms reach 1.3 r.
    const qreal r = kDiameter * 0.22;
    switch (kind_) {
    case Close:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case Minimize:
        painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
        break;
    case Maximize:
        painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
        painter.drawLine(c + QPointF(0, -r * 1.3), c + QPointF(0, r * 1.3));
        break;
    }
}

WindowButtons::WindowButtons(QWidget *window)
    : QWidget(window)
    , window_(window)
{
    setObjectName(QStringLiteral("windowButtons"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *close = new WindowButton(WindowButton::Close, this);
    auto *minimize = new WindowButton(WindowButton::Minimize, this);
    auto *maximize = new WindowButton(WindowButton::Maximize, this);
    zoom_ = maximize;
    layout->addWidget(close);
    layout->addWidget(minimize);
    layout->addWidget(maximize);
    // Close stays a request: the window's close handling (and prevent-close) decides.
    connect(close, &QAbstractButton::clicked, window_, [this] { window_->close(); });
    // Each connection has window_ as its context, so it ends when the window is destroyed.
    connect(minimize, &QAbstractButton::clicked, window_, [this] { window_->showMinimized(); });
    // XOR flips only the maximised bit and keeps the other state bits: Maximized|Active becomes
    // Active, and Active becomes Maximized|Active.
    connect(maximize, &QAbstractButton::clicked, window_,
            [this] { window_->setWindowState(window_->windowState() ^ Qt::WindowMaximized); });
    adjustSize();
    place();
}

void WindowButtons::setZoomEnabled(bool enabled)
{
    zoom_->setEnabled(enabled);
}

void WindowButtons::place()
{
    move(kLeft, kTop);
    // raise keeps the buttons above the window's other children.
    raise();
}
