/*
 * A pull parser over a byte view. The caller drives it with peek, enterObject/nextKey,
 * enterArray/nextElement, readText and skipValue. The reader keeps one cursor at_, the nesting
 * depth_ and a first_ flag for the container being read. skipString checks each string first and
 * reports whether it holds escapes. Strings without escapes are taken straight from the bytes;
 * escaped ones are decoded in a second pass by unescapeInto. Every fault goes through fail, which
 * throws FormatException with the byte offset.
 */
#include "services/strict_json_reader.h"

#include "services/format_exception.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A code unit as UTF-8; a lone surrogate gets the three bytes of its number,
// so it can match no key that is valid text.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        // Four bytes, for a code point combined from an escaped surrogate pair.
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Maps the letter after a backslash to its character, or to 0 for a letter that has none;
// skipString refuses those, and callers handle 'u' before asking.
char16_t escapedCharacter(char c)
{
    switch (c) {
    case '"':
        return u'"';
    case '\\':
        return u'\\';
    case '/':
        return u'/';
    case 'b':
        return u'\b';
    case 'f':
        return u'\f';
    case 'n':
        return u'\n';
    case 'r':
        return u'\r';
    case 't':
        return u'\t';
    default:
        return 0;
    }
}

}  // namespace

StrictJsonReader::StrictJsonReader(QByteArrayView utf8)
    : text_(utf8.data())
    , size_(utf8.size())
{
    // The mark is skipped by starting the cursor after its three bytes, so offsets in errors still
    // count from the start of the buffer.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        at_ = 3;
}

void StrictJsonReader::fail(const char *why) const
{
    throw FormatException(std::string("Not JSON: ") + why + " (at offset " + std::to_string(at_) + ")");
}

void StrictJsonReader::skipWhiteSpace()
{
    // Only the four white-space bytes of the JSON grammar are skipped.
    while (at_ < size_) {
        const char c = text_[at_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++at_;
    }
}

void StrictJsonReader::expect(char c)
{
    if (at_ >= size_ || text_[at_] != c)
        fail("unexpected character");
    ++at_;
}

JsonKind StrictJsonReader::peek()
{
    skipWhiteSpace();
    if (at_ >= size_)
        fail("a value is missing");
    // The kind is chosen from the first byte alone; for example, a 't' not followed by "rue" is
    // caught later by literal.
    switch (text_[at_]) {
    case '{':
        return JsonKind::object;
    case '[':
        return JsonKind::list;
    case '"':
        return JsonKind::text;
    case 't':
    case 'f':
        return JsonKind::flag;
    case 'n':
        return JsonKind::null;
    default:
        if (text_[at_] == '-' || isDigit(text_[at_]))
            return JsonKind::number;
        fail("unexpected character");
    }
}

void StrictJsonReader::enter()
{
    // depth_ counts open containers and goes down only when nextMember reads a closer, so the
    // 1025th nested level fails. Resetting first_ lets the first member come without a comma.
    if (++depth_ > kMaximumDepth)
        fail("nested too deeply");
    first_ = true;
}

void StrictJsonReader::enterObject()
{
    skipWhiteSpace();
    expect('{');
    enter();
}

void StrictJsonReader::enterArray()
{
    skipWhiteSpace();
    expect('[');
    enter();
}

bool StrictJsonReader::nextMember(char close)
{
    skipWhiteSpace();
    // After a closer, first_ is false because the closed container was a value of the enclosing
    // one, so that container's next member needs a comma.
    if (at_ < size_ && text_[at_] == close) {
        ++at_;
        --depth_;
        first_ = false;
        return false;
    }
    // Each member after the first must be preceded by a comma. A trailing comma, as in [1,], is
    // caught when peek then finds ']' where a value should be.
    if (!first_)
        expect(',');
    first_ = false;
    return true;
}

bool StrictJsonReader::nextKey(std::string_view &key)
{
    if (!nextMember('}'))
        return false;
    skipWhiteSpace();
    const qsizetype start = at_ + 1;
    if (at_ >= size_ || text_[at_] != '"')
        fail("unexpected character");
    // Without escapes the key is a view into the text that ends before the closing quote
    // skipString has passed. With escapes it is decoded into key_, which is why a key holds only
    // until the next call.
    if (!skipString()) {
        key = std::string_view(text_ + start, size_t(at_ - 1 - start));
    } else {
        key_.clear();
        at_ = start;
        // No bounds test is needed here: skipString has shown that the string is terminated and
        // every escape is well formed.
        while (text_[at_] != '"') {
            if (text_[at_] == '\\') {
                ++at_;
                unescapeInto(key_);
            } else {
                key_ += text_[at_++];
            }
        }
        ++at_;
        key = key_;
    }
    skipWhiteSpace();
    expect(':');
    return true;
}

bool StrictJsonReader::nextElement()
{
    return nextMember(']');
}

void StrictJsonReader::literal(std::string_view word)
{
    // substr clips at the end of the text, so a truncated word such as "tru" fails instead of
    // reading past the buffer.
    if (std::string_view(text_ + at_, size_t(size_ - at_)).substr(0, word.size()) != word)
        fail("unexpected character");
    at_ += qsizetype(word.size());
}

void StrictJsonReader::number()
{
    // digits demands at least one digit, which refuses "-", "1." and "1e".
    const auto digits = [this] {
        if (at_ >= size_ || !isDigit(text_[at_]))
            fail("bad number");
        while (at_ < size_ && isDigit(text_[at_]))
            ++at_;
    };
    if (at_ < size_ && text_[at_] == '-')
        ++at_;
    // A leading zero takes no further digits. In "012" the number ends after the 0, and the 1 then
    // fails wherever a separator or the end is expected.
    if (at_ < size_ && text_[at_] == '0')
        ++at_;
    else
        digits();
    if (at_ < size_ && text_[at_] == '.') {
        ++at_;
        digits();
    }
    if (at_ < size_ && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < size_ && (text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        digits();
    }
}

bool StrictJsonReader::skipString()
{
    ++at_;  // the opening quote
    bool escaped = false;
    for (;;) {
        if (at_ >= size_)
            fail("unterminated string");
        const auto c = static_cast<unsigned char>(text_[at_]);
        ++at_;
        if (c == '"')
            return escaped;
        // The byte is compared unsigned, so UTF-8 bytes of 0x80 and above pass and only raw
        // controls below 0x20 are refused.
        if (c < 0x20)
            fail("control character in a string");
        if (c != '\\')
            continue;
        escaped = true;
        if (at_ >= size_)
            fail("unterminated string");
        const char e = text_[at_];
        // Only the form of the four hex digits is checked here; whether surrogates pair up is left
        // to decoding.
        if (e == 'u') {
            ++at_;
            for (int i = 0; i < 4; ++i, ++at_) {
                if (at_ >= size_ || hexValue(text_[at_]) < 0)
                    fail("bad unicode escape");
            }
        } else if (escapedCharacter(e)) {
            ++at_;
        } else {
            fail("unknown escape");
        }
    }
}

char16_t StrictJsonReader::hexCodeUnit()
{
    char16_t unit = 0;
    for (int i = 0; i < 4; ++i)
        unit = char16_t(unit * 16 + hexValue(text_[at_++]));
    return unit;
}

// Called on checked text only: skipString has seen every escape.
void StrictJsonReader::unescapeInto(std::string &out)
{
    const char e = text_[at_++];
    if (e != 'u') {
        out += char(escapedCharacter(e));
        return;
    }
    char32_t c = hexCodeUnit();
    // A pair of escaped surrogates is one character.
    if (c >= 0xD800 && c < 0xDC00 && at_ + 6 <= size_ && text_[at_] == '\\' && text_[at_ + 1] == 'u') {
        const qsizetype back = at_;
        at_ += 2;
        const char16_t low = hexCodeUnit();
        if (low >= 0xDC00 && low < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        else
            at_ = back;
    }
    appendUtf8(out, c);
}

void StrictJsonReader::unescapeInto(QString &out)
{
    const char e = text_[at_++];
    // In a QString each escape is one UTF-16 unit, so an escaped pair lands as two adjacent units
    // and a lone surrogate stays a lone unit.
    out += QChar(e == 'u' ? hexCodeUnit() : escapedCharacter(e));
}

QString StrictJsonReader::readText()
{
    skipWhiteSpace();
    if (at_ >= size_ || text_[at_] != '"')
        fail("unexpected character");
    const qsizetype start = at_ + 1;
    if (!skipString())
        return QString::fromUtf8(text_ + start, at_ - 1 - start);
    QString out;
    // i walks the checked string while at_ already sits past its closing quote. at_ is lent to
    // unescapeInto and restored after each escape. run marks the first raw byte not yet copied.
    qsizetype run = start;
    qsizetype i = start;
    while (text_[i] != '"') {
        if (text_[i] != '\\') {
            ++i;
            continue;
        }
        out += QString::fromUtf8(text_ + run, i - run);
        const qsizetype end = at_;
        at_ = i + 1;
        unescapeInto(out);
        i = at_;
        at_ = end;
        run = i;
    }
    out += QString::fromUtf8(text_ + run, i - run);
    return out;
}

void StrictJsonReader::skipValue()
{
    switch (peek()) {
    // The recursion goes through enterObject/enterArray, which check the depth, so skipping is
    // capped at kMaximumDepth levels.
    case JsonKind::object: {
        enterObject();
        std::string_view key;
        while (nextKey(key))
            skipValue();
        return;
    }
    case JsonKind::list:
        enterArray();
        while (nextElement())
            skipValue();
        return;
    case JsonKind::text:
        skipString();
        return;
    case JsonKind::flag:
        // peek saw only the first byte; literal checks the whole word.
        literal(text_[at_] == 't' ? "true" : "false");
        return;
    case JsonKind::null:
        literal("null");
        return;
    case JsonKind::number:
    // peek never gives JsonKind::nothing; it shares the number branch only so that every kind has
    // a case.
    case JsonKind::nothing:
        number();
        return;
    }
}

void StrictJsonReader::finish()
{
    skipWhiteSpace();
    // Any byte after the value other than white space makes the whole text invalid.
    if (at_ < size_)
        fail("unexpected text after the value");
}
