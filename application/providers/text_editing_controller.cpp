/*
 * Holds one field's text and emits textChanged only on a real change. Changes are refused once
 * disposed. dispose announces itself, then cuts every connection made from this object.
 */
#include "providers/text_editing_controller.h"

#include "toolkit/errors.h"

TextEditingController::TextEditingController(QString text, QObject *parent)
    : QObject(parent)
    , text_(std::move(text))
{
}

void TextEditingController::setText(const QString &text)
{
    if (disposed_)
        throw StateError("A TextEditingController was used after being disposed.");
    if (text == text_)
        return;
    text_ = text;
    emit textChanged(text_);
}

void TextEditingController::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    emit disposed();
    disconnect(this, nullptr, nullptr, nullptr);
}
