/*
 * Implements a Material elevated button, with a rounded background, a hover/press/focus state
 * layer, and a drop shadow scaled from the style's elevation. Its content is either the button
 * text or an owned child widget centred inside the padding. Every style lookup goes through
 * effectiveStyle, which combines the widget's own style with the theme's and the defaults on each
 * call. Changes to style, child, font or enabled state resize, re-place the child, rebuild the
 * shadow and repaint as each one needs.
 */
#include "material/elevated_button.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kMinWidth = 64;
constexpr int kMinHeight = 40;
}  // namespace

ElevatedButton::ElevatedButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // The shadow is created here so that a style with positive elevation already shows one before
    // the first style change.
    updateShadow();
}

void ElevatedButton::setButtonStyle(const ButtonStyle &style)
{
    style_ = style;
    updateShadow();
    updateGeometry();
    placeChild();
    update();
}

ButtonStyle ElevatedButton::effectiveStyle() const
{
    const ThemeData &theme = Theme::of();
    // Recomputed on every call, so a theme change is picked up at the next size query or paint.
    return style_.merge(theme.elevatedButtonStyle).merge(defaultElevatedButtonStyle(theme));
}

void ElevatedButton::setChild(QWidget *child)
{
    // Setting the same child again is a no-op; without this check the child being set would be
    // deleted.
    if (child_ == child)
        return;
    // The previous child is owned by the button and is destroyed when replaced.
    delete child_.data();
    child_ = child;
    if (child_) {
        child_->setParent(this);
        // Clicks pass through the child to the button, so the child cannot take the press.
        child_->setAttribute(Qt::WA_TransparentForMouseEvents);
        child_->show();
    }
    updateGeometry();
    placeChild();
    update();
}

void ElevatedButton::setSemanticsLabel(const QString &label)
{
    setAccessibleName(label);
}

QColor ElevatedButton::currentBackgroundColor() const
{
    if (!isEnabled()) {
        QColor color = Theme::of().colorScheme.onSurface;
        color.setAlphaF(0.12f);
        return color;
    }
    // The merged style is dereferenced without a check, so it must supply a background colour; the
    // foreground colour below relies on the same rule.
    return *effectiveStyle().backgroundColor;
}

QColor ElevatedButton::currentForegroundColor() const
{
    if (!isEnabled()) {
        QColor color = Theme::of().colorScheme.onSurface;
        color.setAlphaF(0.38f);
        return color;
    }
    return *effectiveStyle().foregroundColor;
}

QSize ElevatedButton::sizeHint() const
{
    const ButtonStyle style = effectiveStyle();
    const QMarginsF padding = style.padding.value_or(QMarginsF());
    QSizeF content;
    if (child_) {
        // The child's own size hint is used as the content size.
        content = child_->sizeHint();
    } else {
        const QFont font = style.textStyle.font(this->font());
        const QFontMetricsF metrics(font);
        const qreal lineHeight =
            style.textStyle.height ? *style.textStyle.height * font.pixelSize() : metrics.height();
        content = QSizeF(metrics.horizontalAdvance(text()), lineHeight);
    }
    const int width = qCeil(content.width() + padding.left() + padding.right());
    const int height = qCeil(content.height() + padding.top() + padding.bottom());
    // Example: 50 px of text with 24 px side padding gives 98 wide, while a 20 px line with 8 px
    // vertical padding is raised to the 40 px minimum height.
    return {qMax(kMinWidth, width), qMax(kMinHeight, height)};
}

QSize ElevatedButton::minimumSizeHint() const
{
    // The button may shrink to the minimum width, but never below its preferred height.
    return {kMinWidth, sizeHint().height()};
}

void ElevatedButton::updateShadow()
{
    // A disabled button always loses its shadow, whatever elevation the style gives.
    const qreal elevation = isEnabled() ? effectiveStyle().elevation.value_or(0) : 0;
    if (elevation <= 0) {
        if (shadow_) {
            setGraphicsEffect(nullptr);  // deletes the effect
            shadow_ = nullptr;
        }
        return;
    }
    if (!shadow_) {
        // The effect is parented to the button, and setGraphicsEffect takes it over.
        shadow_ = new QGraphicsDropShadowEffect(this);
        setGraphicsEffect(shadow_);
    }
    // A key shadow that grows softer and lower with the elevation.
    shadow_->setBlurRadius(elevation * 2.5);
    // Example: elevation 4 gives a 10 px blur offset 2.4 px downward.
    shadow_->setOffset(0, elevation * 0.6);
    shadow_->setColor(QColor(0, 0, 0, 70));
}

void ElevatedButton::placeChild()
{
    if (!child_)
        return;
    const QMarginsF padding = effectiveStyle().padding.value_or(QMarginsF());
    const QRectF content = QRectF(rect()).marginsRemoved(padding);
    // The child gets its preferred size, capped to the padded content area with negative sizes
    // clamped to zero, and is then centred there.
    QSize size = child_->sizeHint().boundedTo(content.size().toSize().expandedTo(QSize(0, 0)));
    child_->resize(size);
    child_->move(int(content.center().x() - size.width() / 2.0),
                 int(content.center().y() - size.height() / 2.0));
}

void ElevatedButton::resizeEvent(QResizeEvent *)
{
    placeChild();
}

void ElevatedButton::changeEvent(QEvent *event)
{
    // Enabling or disabling adds or removes the shadow.
    if (event->type() == QEvent::EnabledChange)
        updateShadow();
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void ElevatedButton::enterEvent(QEnterEvent *event)
{
    // Hover changes whether the state layer is drawn, so entering and leaving repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void ElevatedButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void ElevatedButton::paintEvent(QPaintEvent *)
{
    const ButtonStyle style = effectiveStyle();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF shape = rect();
    // Capping at half the height gives a pill shape for any larger radius.
    const qreal radius = qMin(style.cornerRadius.value_or(0), shape.height() / 2);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, currentBackgroundColor());

    // Material's state layer over the fill: the text colour, faintly.
    if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
        QColor overlay = currentForegroundColor();
        // Pressed uses 10% opacity; hover and focus use 8%.
        overlay.setAlphaF(isDown() ? 0.10f : 0.08f);
        painter.fillPath(path, overlay);
    }

    // With a child, the child draws the content and the button draws no text.
    if (child_)
        return;
    const QMarginsF padding = style.padding.value_or(QMarginsF());
    painter.setFont(style.textStyle.font(font()));
    painter.setPen(currentForegroundColor());
    painter.drawText(shape.marginsRemoved(padding), Qt::AlignCenter | Qt::TextSingleLine, text());
}
