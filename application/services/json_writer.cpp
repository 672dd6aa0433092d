#include "services/json_writer.h"

namespace {

void appendHexEscape(QString &out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(unit >> shift) & 0xf]);
}

}  // namespace

void appendJsonString(QString &out, QStringView text)
{
    out += QLatin1Char('"');
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = text[i].unicode();
        switch (unit) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        default:
            break;
        }
        // The pair is copied together and i skips its low half. A high surrogate at the end of the
        // text, or one followed by anything else, falls to the escape branch.
        if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
        } else if (unit < 0x20 || QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; the escape keeps it intact.
            appendHexEscape(out, unit);
        } else {
            out += text[i];
        }
    }
    out += QLatin1Char('"');
}

QByteArray compactJsonObject(std::initializer_list<std::pair<QString, QString>> members)
{
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendJsonString(out, key);
        out += QLatin1Char(':');
        appendJsonString(out, value);
    }
    out += QLatin1Char('}');
    // The object is assembled as UTF-16 and converted once. Pairs are intact and lone surrogates
    // are escaped, so no unit is left without a UTF-8 form.
    return out.toUtf8();
}
