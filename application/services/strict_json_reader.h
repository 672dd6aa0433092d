#pragma once
// A strict reader of JSON text in UTF-8: the grammar of RFC 8259 and nothing
// more lenient (no raw control characters in strings, no "1." or ".5", no
// unknown escapes). It reads one value at a time, so a caller takes the values
// it needs and passes over the rest, which is checked all the same. Numbers
// are checked, never converted: one of any size is accepted. Nesting deeper
// than 1024 levels is refused. A leading byte-order mark is passed over. Any
// fault throws FormatException saying what and at which byte.

#include "models/type_error.h"

#include <QByteArrayView>
#include <QString>

#include <string>
#include <string_view>

class StrictJsonReader {
public:
    // The text must be valid UTF-8 (QByteArray::isValidUtf8) and outlive the reader.
    explicit StrictJsonReader(QByteArrayView utf8);

    // The kind of the value that comes next (white space passed over).
    JsonKind peek();

    // An object: enterObject, then nextKey until it gives false; after each
    // key, read or skip its value.
    void enterObject();
    // The next member's key, unescaped, and its colon; false at the object's
    // end. The key stays valid until the next call.
    bool nextKey(std::string_view &key);

    // A list: enterArray, then nextElement until it gives false; after each,
    // read or skip the element.
    void enterArray();
    bool nextElement();

    // The text that comes next, unescaped; an escaped lone surrogate is kept.
    QString readText();
    // Passes over the value that comes next, checking it.
    void skipValue();
    // Checks that nothing but white space follows.
    void finish();

    static constexpr int kMaximumDepth = 1024;

private:
    [[noreturn]] void fail(const char *why) const;
    void skipWhiteSpace();
    void expect(char c);
    void enter();
    // Ends the object or array at `close`, or reads the comma before its next member.
    bool nextMember(char close);
    void literal(std::string_view word);
    void number();
    // Passes over a string, checking it; gives whether it holds escapes.
    bool skipString();
    // The escaped character at at_ (after the backslash), appended to `out`.
    void unescapeInto(std::string &out);
    void unescapeInto(QString &out);
    char16_t hexCodeUnit();

    const char *text_;
    qsizetype size_;
    qsizetype at_ = 0;
    int depth_ = 0;
    bool first_ = false;  // the current object or list has given nothing yet
    std::string key_;     // an escaped key, unescaped
};
