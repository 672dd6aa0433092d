#pragma once
// A text that only grows, such as the VPN log, as a value: each appended()
// gives a new value and leaves the old one as it was. Values made one from
// another share one buffer: appending to the newest value extends that buffer
// in place, so a line costs its own length whatever the length of the text;
// appending to an older value first copies its text into a buffer of its own.
// Main thread only.

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <memory>

class LogText {
public:
    LogText() = default;
    explicit LogText(QStringView text);

    // This text followed by the parts, as a new value.
    LogText appended(std::initializer_list<QStringView> parts) const;

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // The whole text as a QString: a copy, which costs the text's length.
    QString toString() const { return view().toString(); }
    operator QString() const { return toString(); }  // NOLINT(google-explicit-constructor): reads as its text
    // The whole text without a copy; valid until the next append to any value
    // that shares this one's buffer.
    QStringView view() const;

    // Whether both values read from one buffer.
    bool sharesBufferWith(const LogText &other) const { return buffer_ && buffer_ == other.buffer_; }

    friend bool operator==(const LogText &a, const LogText &b) { return a.view() == b.view(); }
    friend bool operator==(const LogText &a, const QString &b) { return a.view() == QStringView(b); }
    friend bool operator==(const QString &a, const LogText &b) { return QStringView(a) == b.view(); }
    // The text, quoted, for a test's failure message (delete[] it).
    friend char *toString(const LogText &text);

private:
    struct Buffer {
        QString text;  // its length is the newest value's size
    };
    std::shared_ptr<Buffer> buffer_;
    qsizetype size_ = 0;
};
