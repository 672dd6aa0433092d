#include "models/log_text.h"

#include <QByteArray>

LogText::LogText(QStringView text)
    : buffer_(text.isEmpty() ? nullptr : std::make_shared<Buffer>(Buffer{text.toString()}))
    , size_(text.size())
{
}

LogText LogText::appended(std::initializer_list<QStringView> parts) const
{
    qsizetype added = 0;
    for (QStringView part : parts)
        added += part.size();
    LogText result;
    result.size_ = size_ + added;
    if (buffer_ && buffer_->text.size() == size_) {
        // The newest value of its buffer: the new one goes on where it ends.
        result.buffer_ = buffer_;
    } else {
        // An older value (or none): its own text, in a buffer of its own.
        result.buffer_ = std::make_shared<Buffer>();
        result.buffer_->text.reserve(result.size_);
        result.buffer_->text.append(view());
    }
    for (QStringView part : parts)
        result.buffer_->text.append(part);
    return result;
}

QStringView LogText::view() const
{
    return buffer_ ? QStringView(buffer_->text).first(size_) : QStringView();
}

char *toString(const LogText &text)
{
    return qstrdup(('"' + text.toString() + '"').toUtf8().constData());
}
