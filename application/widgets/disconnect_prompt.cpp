/*
 * Builds the prompt as a fixed-width dialog. One content widget, handed to setChild, holds a
 * column: a title row with the warning icon, the message, and a right-aligned row with Cancel and
 * Exit. The buttons' clicked signals lead to cancelPressed and exitPressed. Each pops the dialog
 * from its Navigator with false or true; exitPressed first starts the confirm callback without
 * waiting.
 */
#include "widgets/disconnect_prompt.h"

#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_button.h"
#include "material/theme_data.h"
#include "toolkit/async.h"
#include "toolkit/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 400;
// The same padding is used on all four sides of the content.
constexpr int kPadding = 24;

QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // titles and messages are never markup
    label->setWordWrap(true);
    label->setFont(style.font(label->font()));
    QPalette palette = label->palette();
    // A style without a colour of its own falls back to a fixed default text colour.
    palette.setColor(QPalette::WindowText, style.color.value_or(QColor::fromRgba(0xDD000000)));
    label->setPalette(palette);
    return label;
}

// Keeps its own copy of the callback for as long as the callback runs: the
// prompt, and the callback it holds, go as soon as it closes.
QCoro::Task<> runToEnd(DisconnectPrompt::ConfirmCallback callback)
{
    // The callback is taken by value, so the coroutine frame owns a copy that lives until the
    // awaited task ends.
    co_await callback();
}

}  // namespace

DisconnectPrompt::DisconnectPrompt(ConfirmCallback onConfirm, QString title, QString message, QWidget *parent)
    : Dialog(parent)
    , onConfirm_(std::move(onConfirm))
    , title_(std::move(title))
    , message_(std::move(message))
{
    const ThemeData &theme = Theme::of();
    setCornerRadius(8);
    setFixedWidth(kWidth);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    icon_ = new MaterialIcon(MaterialIcons::warning, 24, theme.colorScheme.secondary, content);
    titleLabel_ = styledLabel(title_, theme.textTheme.titleLarge, content);
    titleRow->addWidget(icon_, 0, Qt::AlignVCenter);
    titleRow->addSpacing(8);
    titleRow->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    column->addLayout(titleRow);
    column->addSpacing(16);

    messageLabel_ = styledLabel(message_, theme.textTheme.bodyMedium, content);
    column->addWidget(messageLabel_);
    column->addSpacing(24);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    // The stretch pushes both buttons to the right edge.
    buttons->addStretch(1);
    cancelButton_ = new TextButton(QStringLiteral("Cancel"), content);
    exitButton_ = new ElevatedButton(QStringLiteral("Exit"), content);
    ButtonStyle exitStyle;
    exitStyle.backgroundColor = theme.colorScheme.error;
    // Only the background is set; the other ButtonStyle fields keep their defaults.
    exitButton_->setButtonStyle(exitStyle);
    buttons->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    buttons->addSpacing(12);
    buttons->addWidget(exitButton_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    setChild(content);

    connect(cancelButton_, &QAbstractButton::clicked, this, &DisconnectPrompt::cancelPressed);
    connect(exitButton_, &QAbstractButton::clicked, this, &DisconnectPrompt::exitPressed);
}

void DisconnectPrompt::exitPressed()
{
    // The callback is started, not awaited, so the dialog closes at once. runToEnd gets its own
    // copy because onConfirm_ is destroyed with the prompt. An empty callback is skipped.
    if (onConfirm_)
        startWithoutWaiting(runToEnd(onConfirm_));
    Navigator::of(this).pop(true);
}

void DisconnectPrompt::cancelPressed()
{
    // Closing with false tells whoever opened the prompt that Exit was not chosen.
    Navigator::of(this).pop(false);
}
