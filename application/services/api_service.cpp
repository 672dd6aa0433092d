#include "services/api_service.h"

#include "async/print.h"
#include "models/type_error.h"
#include "services/format_exception.h"
#include "services/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ApiService::ApiService()
    : ApiService(AccountServiceSettings::fromBuild())
{
}

ApiService::ApiService(AccountServiceSettings settings)
    : settings_(std::move(settings))
    , serverListPath_(QStringLiteral("/api/client/openvpn/list"))
{
}

namespace {

// Qt's JSON reader lets through text that is not JSON (raw control characters
// in strings, "1." or ".5", unknown escapes); such an answer must fail like any
// other that is not JSON. Checks the syntax only. A leading byte-order mark is
// what a UTF-8 body may start with, and is passed over as the reader does.
class StrictJsonSyntax {
public:
    explicit StrictJsonSyntax(QStringView text)
        : text_(text)
    {
    }

    void check()
    {
        if (peek() == u'\ufeff')
            ++at_;
        skipWhiteSpace();
        value(0);
        skipWhiteSpace();
        if (at_ < text_.size())
            fail("unexpected text after the value");
    }

private:
    // Deeper than Qt's reader goes; keeps hostile nesting off the stack.
    static constexpr int kMaximumDepth = 1024;

    [[noreturn]] void fail(const char *why) const
    {
        throw FormatException(std::string("Not JSON: ") + why + " (at offset " + std::to_string(at_) + ")");
    }

    char16_t peek() const { return at_ < text_.size() ? text_[at_].unicode() : u'\0'; }
    bool atEnd() const { return at_ >= text_.size(); }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    void skipWhiteSpace()
    {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r'))
            ++at_;
    }

    void expect(char16_t c)
    {
        if (atEnd() || peek() != c)
            fail("unexpected character");
        ++at_;
    }

    void literal(QStringView word)
    {
        if (text_.sliced(at_).startsWith(word))
            at_ += word.size();
        else
            fail("unexpected character");
    }

    void value(int depth)
    {
        if (depth > kMaximumDepth)
            fail("nested too deeply");
        switch (peek()) {
        case u'{':
            return object(depth);
        case u'[':
            return array(depth);
        case u'"':
            return string();
        case u't':
            return literal(u"true");
        case u'f':
            return literal(u"false");
        case u'n':
            return literal(u"null");
        default:
            return number();
        }
    }

    void object(int depth)
    {
        expect(u'{');
        skipWhiteSpace();
        if (peek() == u'}' && !atEnd()) {
            ++at_;
            return;
        }
        for (;;) {
            skipWhiteSpace();
            string();
            skipWhiteSpace();
            expect(u':');
            skipWhiteSpace();
            value(depth + 1);
            skipWhiteSpace();
            if (!atEnd() && peek() == u',') {
                ++at_;
                continue;
            }
            expect(u'}');
            return;
        }
    }

    void array(int depth)
    {
        expect(u'[');
        skipWhiteSpace();
        if (peek() == u']' && !atEnd()) {
            ++at_;
            return;
        }
        for (;;) {
            skipWhiteSpace();
            value(depth + 1);
            skipWhiteSpace();
            if (!atEnd() && peek() == u',') {
                ++at_;
                continue;
            }
            expect(u']');
            return;
        }
    }

    void string()
    {
        expect(u'"');
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            const char16_t c = peek();
            ++at_;
            if (c == u'"')
                return;
            if (c < 0x20)
                fail("control character in a string");
            if (c != u'\\')
                continue;
            if (atEnd())
                fail("unterminated string");
            const char16_t escaped = peek();
            ++at_;
            if (escaped == u'u') {
                for (int i = 0; i < 4; ++i, ++at_) {
                    const char16_t h = peek();
                    if (atEnd() || !(isDigit(h) || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F')))
                        fail("bad unicode escape");
                }
            } else if (!QStringView(u"\"\\/bfnrt").contains(QChar(escaped))) {
                fail("unknown escape");
            }
        }
    }

    void digits()
    {
        if (atEnd() || !isDigit(peek()))
            fail("bad number");
        while (!atEnd() && isDigit(peek()))
            ++at_;
    }

    void number()
    {
        if (!atEnd() && peek() == u'-')
            ++at_;
        if (!atEnd() && peek() == u'0')
            ++at_;
        else
            digits();
        if (!atEnd() && peek() == u'.') {
            ++at_;
            digits();
        }
        if (!atEnd() && (peek() == u'e' || peek() == u'E')) {
            ++at_;
            if (!atEnd() && (peek() == u'+' || peek() == u'-'))
                ++at_;
            digits();
        }
    }

    QStringView text_;
    qsizetype at_ = 0;
};

}  // namespace

std::vector<std::shared_ptr<const VpnServer>> parseServerList(const QString &bodyText)
{
    StrictJsonSyntax(bodyText).check();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bodyText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw FormatException(parseError.errorString().toStdString() + " (at offset " +
                              std::to_string(parseError.offset) + ")");
    if (!document.isObject())
        throw TypeError("Expected an object with \"data\" in the answer, found a list");

    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!data.isArray())
        throw TypeError::forKey(QStringLiteral("data"), "a list", data);

    std::vector<std::shared_ptr<const VpnServer>> servers;
    const QJsonArray entries = data.toArray();
    servers.reserve(size_t(entries.size()));
    for (const QJsonValue entry : entries) {
        if (!entry.isObject())
            throw TypeError(std::string("Expected an object in \"data\", found ") + jsonKindName(entry));
        servers.push_back(VpnServer::fromJson(entry.toObject()));
    }
    return servers;
}

QCoro::Task<std::vector<std::shared_ptr<const VpnServer>>> ApiService::fetchIkev2Servers()
{
    // Everything the request needs is copied before the first wait, so the
    // service may go away while the request runs.
    HttpRequest request;
    request.url = QUrl(settings_.origin() + serverListPath_);
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.extraCaFile = settings_.extraCaFile;

    try {
        const HttpResponse response = co_await httpPost(std::move(request));
        if (response.statusCode == 200)
            co_return parseServerList(response.bodyText());
        print("Failed to fetch servers: " + response.bodyText().toStdString());
    } catch (...) {
        print("Error fetch servers " + errorText(std::current_exception()));
    }
    co_return std::vector<std::shared_ptr<const VpnServer>>{};
}
