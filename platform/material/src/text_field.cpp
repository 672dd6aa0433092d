/*
 * Implements a Material outlined text field around a frameless QLineEdit, which only draws and
 * edits the text while this widget paints everything else. It draws the fill, the outline with a
 * gap for the floated label, the prefix icon, the label, the hint and the error line. The label
 * floats onto the outline when the editor has focus or holds text. All decoration changes go
 * through setDecoration, which creates, updates or removes the suffix button, sets the fixed
 * height and relays out the editor. Focus belongs to the editor through the focus proxy, and an
 * event filter repaints the field when it gains or loses focus.
 */
#include "material/text_field.h"

#include "material/icon_button.h"
#include "material/material_icon.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {

// The outlined box's height; a label adds a top inset and an error text adds a line below.
constexpr qreal kFieldHeight = 56;
constexpr qreal kIconBox = MaterialIconButton::kSize;
constexpr qreal kIconSize = 24;
constexpr qreal kContentPadding = 16;
constexpr qreal kFloatingScale = 0.75;
constexpr qreal kErrorGap = 4;
constexpr qreal kErrorHeight = 16;
// Room above the outline for the upper half of a floated label.
constexpr qreal kLabelInset = 8;

QColor iconColor()
{
    return QColor::fromRgba(0x8A000000);
}

}  // namespace

MaterialTextField::MaterialTextField(InputDecoration decoration, QWidget *parent)
    : QWidget(parent)
    , decoration_(std::move(decoration))
    , edit_(new QLineEdit(this))
{
    // The outline, fill and label are ours; the editor only draws its text.
    edit_->setFrame(false);
    // Clears the editor's own border, background and padding, so only the field's painting shows
    // around the text.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; }"));
    // Needed because focus events go to the editor, not to this widget, yet the border and label
    // change with focus.
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Text changes can float the label or hide the hint, so the field repaints.
    connect(edit_, &QLineEdit::textChanged, this, [this] { update(); });
    // Runs the full decoration setup for the initial decoration, so creating the suffix button and
    // setting the height happen in one place.
    setDecoration(decoration_);
}

QString MaterialTextField::text() const
{
    return edit_->text();
}

void MaterialTextField::setText(const QString &text)
{
    edit_->setText(text);
}

void MaterialTextField::setDecoration(const InputDecoration &decoration)
{
    decoration_ = decoration;
    // There are three cases: create the button on first use, reuse it with a new code point, or
    // delete it when the icon is removed.
    if (decoration_.suffixIcon && !suffix_) {
        suffix_ = new MaterialIconButton(*decoration_.suffixIcon, this);
        connect(suffix_, &QAbstractButton::clicked, this, &MaterialTextField::suffixIconPressed);
        suffix_->show();
    } else if (decoration_.suffixIcon) {
        suffix_->setCodePoint(*decoration_.suffixIcon);
    } else if (suffix_) {
        delete suffix_;
        suffix_ = nullptr;
    }
    edit_->setAccessibleName(decoration_.labelText);
    edit_->setPlaceholderText(QString());  // the hint is painted by us, under the label rules
    updateGeometry();
    // Height is fixed from the decoration, so adding or clearing an error text changes the
    // widget's height by 20 px.
    setFixedHeight(MaterialTextField::sizeHint().height());
    relayout();
    update();
}

void MaterialTextField::setErrorText(const QString &text)
{
    // An unchanged error text returns early to avoid a relayout and repaint.
    if (decoration_.errorText == text)
        return;
    InputDecoration decoration = decoration_;
    decoration.errorText = text;
    setDecoration(decoration);
}

void MaterialTextField::setSuffixIcon(std::optional<uint32_t> codePoint)
{
    InputDecoration decoration = decoration_;
    // Passing no code point removes the suffix button.
    decoration.suffixIcon = codePoint;
    setDecoration(decoration);
}

void MaterialTextField::setObscureText(bool obscure)
{
    edit_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

bool MaterialTextField::obscureText() const
{
    return edit_->echoMode() == QLineEdit::Password;
}

QAbstractButton *MaterialTextField::suffixButton() const
{
    return suffix_;
}

bool MaterialTextField::labelFloating() const
{
    // The label floats while the editor has focus or holds any text.
    return edit_->hasFocus() || !edit_->text().isEmpty();
}

OutlineInputBorder MaterialTextField::effectiveBorder() const
{
    return decoration_.border.value_or(Theme::of().inputDecorationTheme.border);
}

bool MaterialTextField::effectiveFilled() const
{
    return decoration_.filled.value_or(Theme::of().inputDecorationTheme.filled);
}

QColor MaterialTextField::effectiveFillColor() const
{
    return decoration_.fillColor.value_or(Theme::of().inputDecorationTheme.fillColor);
}

QColor MaterialTextField::currentBorderColor() const
{
    const ThemeData &theme = Theme::of();
    // The order is error over focus over the border's own colour, so an error stays visible while
    // focused.
    if (!decoration_.errorText.isEmpty())
        return theme.colorScheme.error;
    if (edit_->hasFocus())
        return theme.colorScheme.primary;
    return effectiveBorder().sideColor;
}

qreal MaterialTextField::currentBorderWidth() const
{
    // Focus always draws a 2 px border, whatever width the border sets.
    return edit_->hasFocus() ? 2 : effectiveBorder().sideWidth;
}

QColor MaterialTextField::currentLabelColor() const
{
    const ThemeData &theme = Theme::of();
    // A label style of the theme holds in every state, for the floated label
    // too; only without one does the label take the state's colour.
    if (const std::optional<QColor> &color = theme.inputDecorationTheme.labelStyle.color)
        return *color;
    if (!decoration_.errorText.isEmpty())
        return theme.colorScheme.error;
    if (edit_->hasFocus())
        return theme.colorScheme.primary;
    // Used only when the theme has no label colour, there is no error and the editor is unfocused.
    return QColor::fromRgba(0x99000000);
}

QSize MaterialTextField::sizeHint() const
{
    // Example: a labelled field without an error is 8 + 56 = 64 high, 84 with an error, and 56
    // with neither a label nor an error.
    const qreal height =
        topInset() + kFieldHeight + (decoration_.errorText.isEmpty() ? 0 : kErrorGap + kErrorHeight);
    return {240, int(height)};
}

QSize MaterialTextField::minimumSizeHint() const
{
    // Leaves room for two icon boxes and 32 px besides, at the preferred height.
    return {int(kIconBox * 2 + 32), sizeHint().height()};
}

qreal MaterialTextField::topInset() const
{
    // Only a labelled field reserves space above the outline.
    return decoration_.labelText.isEmpty() ? 0 : kLabelInset;
}

QRectF MaterialTextField::fieldRect() const
{
    return QRectF(0, topInset(), width(), kFieldHeight);
}

qreal MaterialTextField::textStart() const
{
    // With a prefix icon the text starts just past the icon box; otherwise it starts after the
    // standard padding.
    return decoration_.prefixIcon ? kIconBox + 4 : kContentPadding;
}

void MaterialTextField::relayout()
{
    const qreal right = suffix_ ? kIconBox : kContentPadding;
    // The editor's font and text colour are reapplied on each layout because they derive from the
    // widget font and the theme.
    const QFont font = Theme::of().textTheme.bodyLarge.font(this->font());
    edit_->setFont(font);
    QPalette palette = edit_->palette();
    palette.setColor(QPalette::Text,
                     Theme::of().textTheme.bodyLarge.color.value_or(QColor::fromRgba(0xDD000000)));
    edit_->setPalette(palette);
    const int lineHeight = 24;
    // The text sits a little below the middle, leaving room for the floated label.
    const int top = int(topInset() + (kFieldHeight - lineHeight) / 2);
    // The editor's width is clamped at zero for fields narrower than the start offset and the
    // right margin.
    edit_->setGeometry(int(textStart()), top, qMax(0, int(width() - textStart() - right)), lineHeight);
    if (suffix_)
        suffix_->move(int(width() - kIconBox), int(topInset() + (kFieldHeight - kIconBox) / 2));
}

void MaterialTextField::resizeEvent(QResizeEvent *)
{
    relayout();
}

void MaterialTextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayout();
    QWidget::changeEvent(event);
}

bool MaterialTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // The base result is returned, so the editor still receives its own focus events.
    return QWidget::eventFilter(watched, event);
}

void MaterialTextField::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = Theme::of();
    const OutlineInputBorder border = effectiveBorder();
    const qreal borderWidth = currentBorderWidth();
    const QRectF field =
        fieldRect().adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    const qreal radius = qMin(border.borderRadius, field.height() / 2);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QPainterPath outline;
    outline.addRoundedRect(field, radius, radius);
    // The fill goes down before the outline, so the stroke is drawn over it.
    if (effectiveFilled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(effectiveFillColor());
        painter.drawPath(outline);
    }

    const QFont labelFont = theme.textTheme.bodyLarge.font(font());
    const bool floating = labelFloating();
    QFont floatingFont = labelFont;
    floatingFont.setPixelSize(qMax(1, qRound(labelFont.pixelSize() * kFloatingScale)));
    // Example: a radius of 4 and a gap padding of 4 put the floated label at x = 8 and start the
    // gap at x = 4.
    const qreal labelStart = radius + border.gapPadding;  // where the floated label begins
    const qreal floatingWidth = QFontMetricsF(floatingFont).horizontalAdvance(decoration_.labelText);

    // The outline, with a gap in its top edge where the floated label sits.
    painter.save();
    if (floating && !decoration_.labelText.isEmpty()) {
        QPainterPath clip;
        clip.addRect(rect());
        clip.addRect(QRectF(labelStart - border.gapPadding, field.top() - borderWidth - 1,
                            floatingWidth + 2 * border.gapPadding, 2 * borderWidth + 2));
        painter.setClipPath(clip);
    }
    painter.setPen(QPen(currentBorderColor(), borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    // Restoring drops the clip, so the label and other content drawn after this are not cut.
    painter.restore();

    if (decoration_.prefixIcon)
        paintMaterialIcon(painter, QRectF(0, field.center().y() - kIconBox / 2, kIconBox, kIconBox),
                          *decoration_.prefixIcon, kIconSize, iconColor());

    if (!decoration_.labelText.isEmpty()) {
        painter.setPen(currentLabelColor());
        if (floating) {
            painter.setFont(floatingFont);
            const QFontMetricsF metrics(floatingFont);
            // The baseline is placed so that the text's visual middle lies on the outline's top
            // edge.
            painter.drawText(QPointF(labelStart, field.top() + (metrics.ascent() - metrics.descent()) / 2),
                             decoration_.labelText);
        } else {
            painter.setFont(labelFont);
            // The resting label takes the same horizontal span as the editor, across the full
            // field height.
            const QRectF area(textStart(), topInset(),
                              width() - textStart() - (suffix_ ? kIconBox : kContentPadding), kFieldHeight);
            painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, decoration_.labelText);
        }
    }

    // The hint shows only when the field is empty and the label is not resting inside the box, so
    // the two never overlap.
    if (!decoration_.hintText.isEmpty() && edit_->text().isEmpty() &&
        (floating || decoration_.labelText.isEmpty())) {
        painter.setFont(labelFont);
        painter.setPen(decoration_.hintColor.value_or(QColor::fromRgba(0x99000000)));
        painter.drawText(QRectF(edit_->geometry()), Qt::AlignLeft | Qt::AlignVCenter, decoration_.hintText);
    }

    if (!decoration_.errorText.isEmpty()) {
        painter.setFont(theme.textTheme.bodySmall.font(font()));
        painter.setPen(theme.colorScheme.error);
        // The error line sits 4 px below the field, 16 px high, padded like the content and kept
        // to one line.
        painter.drawText(QRectF(kContentPadding, topInset() + kFieldHeight + kErrorGap,
                                width() - 2 * kContentPadding, kErrorHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, decoration_.errorText);
    }
}
