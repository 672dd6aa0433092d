/*
 * Encodes and decodes the standard message and method formats. Writer appends tagged values to a
 * ByteBuffer: a tag byte, a compact size where needed, zero padding that aligns numeric data to
 * its width counted from the message start, and little-endian numbers. Reader walks a ByteView
 * with a position. It checks each length against the bytes left before reading, throws DecodeError
 * with the offset on any fault, and limits nesting to kMaxDepth. The method codec builds on both:
 * a call is two values, and a reply is a kind byte followed by one value or by the error fields.
 */
#include "codec/standard_codec.h"

#include "utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace {

// These tag values are fixed by the wire format. Peers read them by number.
enum Tag : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Deep enough for any real message, shallow enough for the stack.
constexpr int kMaxDepth = 128;

// ---- writing ---------------------------------------------------------------

class Writer {
public:
    explicit Writer(ByteBuffer &out)
        : out_(out)
    {
    }

    void byte(uint8_t b) { out_.push_back(b); }

    template <typename Number>
    void number(Number value)
    {
        using Bits = std::conditional_t<sizeof(Number) == 8, uint64_t,
                                        std::conditional_t<sizeof(Number) == 4, uint32_t, uint16_t>>;
        // Numbers are written least significant byte first, whatever the host order. bit_cast lets
        // floats and doubles take the same unsigned path as integers.
        const auto bits = std::bit_cast<Bits>(value);
        for (std::size_t i = 0; i < sizeof(Bits); ++i)
            out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }

    void size(std::size_t n)
    {
        // Sizes below 254 take one byte. A 254 marker is followed by a uint16 and a 255 marker by
        // a uint32, so 300 is written as 254, 0x2C, 0x01.
        if (n < 254) {
            byte(static_cast<uint8_t>(n));
        } else if (n <= 0xFFFF) {
            byte(254);
            number(static_cast<uint16_t>(n));
        } else {
            // No encoding exists above 32 bits, so a length_error is thrown here, not a
            // DecodeError.
            if (n > std::numeric_limits<uint32_t>::max())
                throw std::length_error("StandardMessageCodec: a value is too large to encode");
            byte(255);
            number(static_cast<uint32_t>(n));
        }
    }

    // Pads with zeros up to a multiple of `alignment`, counted from the message start.
    void align(std::size_t alignment)
    {
        // Padding is measured from out_.size(), so alignment holds relative to the message only
        // because each Writer here starts on an empty buffer.
        while (out_.size() % alignment != 0)
            out_.push_back(0);
    }

    void bytes(const void *data, std::size_t n)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), p, p + n);
    }

    template <typename Number>
    void typedList(const std::vector<Number> &values)
    {
        // The count comes before the padding, so a reader must read the count and then skip to
        // alignment, as Reader::typedList does.
        size(values.size());
        align(sizeof(Number));
        // On a little-endian host, memory already has wire order and is copied in one step.
        // Otherwise each element goes through number().
        if constexpr (std::endian::native == std::endian::little) {
            bytes(values.data(), values.size() * sizeof(Number));
        } else {
            for (Number v : values)
                number(v);
        }
    }

    void text(const std::string &value)
    {
        // A peer rejects ill-formed UTF-8; what we send is always well-formed.
        if (utf8::isValid(value)) {
            size(value.size());
            bytes(value.data(), value.size());
        } else {
            const std::string fixed = utf8::repaired(value);
            size(fixed.size());
            bytes(fixed.data(), fixed.size());
        }
    }

    void value(const EncodableValue &value)
    {
        // std::visit picks the private write overload that matches the stored alternative.
        std::visit([this](const auto &v) { write(v); }, static_cast<const EncodableVariant &>(value));
    }

private:
    void write(std::monostate) { byte(kNull); }
    void write(bool v) { byte(v ? kTrue : kFalse); }
    void write(int32_t v)
    {
        byte(kInt32);
        number(v);
    }
    void write(int64_t v)
    {
        // An int64 that fits 32 bits is sent as an int32, so 5 goes out as 3, 5, 0, 0, 0. Only
        // larger values use eight bytes.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
            write(static_cast<int32_t>(v));
            return;
        }
        byte(kInt64);
        number(v);
    }
    void write(double v)
    {
        // The tag comes before the padding. For a top-level double the tag sits at offset 0, seven
        // zero bytes follow, and the value starts at offset 8.
        byte(kFloat64);
        align(8);
        number(v);
    }
    void write(const std::string &v)
    {
        byte(kString);
        text(v);
    }
    void write(const std::vector<uint8_t> &v)
    {
        // Bytes need no alignment, so the data follows the size directly.
        byte(kUint8List);
        size(v.size());
        bytes(v.data(), v.size());
    }
    void write(const std::vector<int32_t> &v)
    {
        byte(kInt32List);
        typedList(v);
    }
    void write(const std::vector<int64_t> &v)
    {
        byte(kInt64List);
        typedList(v);
    }
    void write(const std::vector<double> &v)
    {
        byte(kFloat64List);
        typedList(v);
    }
    void write(const std::vector<float> &v)
    {
        byte(kFloat32List);
        typedList(v);
    }
    void write(const EncodableList &v)
    {
        byte(kList);
        size(v.size());
        for (const auto &element : v)
            value(element);
    }
    void write(const EncodableMap &v)
    {
        byte(kMap);
        // Entries are written in the map's stored order, so equal maps encode to identical bytes.
        size(v.size());
        for (const auto &[key, entry] : v) {
            value(key);
            value(entry);
        }
    }

    ByteBuffer &out_;
};

}  // namespace

// Builds a map without the linear search of insert(): the decoder has merged
// repeated keys already.
struct EncodableMapAccess {
    // The entries must not hold two equal keys. This skips insert's search, and the friend
    // declaration grants access to entries_.
    static EncodableMap fromUniqueEntries(std::vector<EncodableMap::Entry> entries)
    {
        EncodableMap map;
        map.entries_ = std::move(entries);
        return map;
    }
};

namespace {

// ---- reading ---------------------------------------------------------------

std::size_t hashValue(const EncodableValue &value);

template <typename T>
std::size_t hashRange(const T &values, std::size_t seed)
{
    for (const auto &v : values) {
        // List elements recurse through hashValue, and numeric vector elements use std::hash. Each
        // step multiplies by 31, so element order changes the result.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, EncodableValue>)
            seed = seed * 31 + hashValue(v);
        else
            seed = seed * 31 + std::hash<std::decay_t<decltype(v)>>{}(v);
    }
    return seed;
}

// Consistent with EncodableValue's equality; used to merge repeated map keys.
std::size_t hashValue(const EncodableValue &value)
{
    // Starting from index()+1 mixes the alternative into the hash, matching that equal values must
    // hold the same alternative.
    const std::size_t seed = value.index() + 1;
    return std::visit(
        [seed](const auto &v) -> std::size_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return seed;
            else if constexpr (std::is_same_v<V, std::string>)
                return seed ^ std::hash<std::string>{}(v);
            else if constexpr (std::is_same_v<V, bool> || std::is_arithmetic_v<V>)
                return seed ^ std::hash<V>{}(v);
            else if constexpr (std::is_same_v<V, EncodableMap>) {
                std::size_t h = seed;
                // The map hash follows entry order, just as map equality does.
                for (const auto &[key, entry] : v)
                    h = (h * 31 + hashValue(key)) * 31 + hashValue(entry);
                return h;
            } else {
                return hashRange(v, seed);
            }
        },
        static_cast<const EncodableVariant &>(value));
}

class Reader {
public:
    explicit Reader(ByteView bytes)
        : bytes_(bytes)
    {
    }

    bool atEnd() const { return pos_ == bytes_.size(); }
    std::size_t position() const { return pos_; }

    void expectEnd(const char *what) const
    {
        if (!atEnd())
            fail(std::to_string(bytes_.size() - pos_) + " trailing byte(s) after the " + what);
    }

    [[noreturn]] void fail(const std::string &why) const
    {
        // Each failure reports the current offset, so the message shows where decoding stopped.
        throw DecodeError("Message corrupted at offset " + std::to_string(pos_) + ": " + why);
    }

    void need(std::size_t n, const char *what) const
    {
        // n is compared against the bytes remaining rather than pos_ + n, so a huge n cannot wrap
        // around.
        if (n > bytes_.size() - pos_)
            fail(std::string("truncated ") + what + " (" + std::to_string(n) + " byte(s) needed, " +
                 std::to_string(bytes_.size() - pos_) + " left)");
    }

    uint8_t byte(const char *what)
    {
        need(1, what);
        return bytes_[pos_++];
    }

    template <typename Number>
    Number number(const char *what)
    {
        using Bits = std::conditional_t<sizeof(Number) == 8, uint64_t,
                                        std::conditional_t<sizeof(Number) == 4, uint32_t, uint16_t>>;
        need(sizeof(Bits), what);
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof(Bits); ++i)
            bits |= static_cast<Bits>(bytes_[pos_ + i]) << (8 * i);
        pos_ += sizeof(Bits);
        return std::bit_cast<Number>(bits);
    }

    std::size_t size()
    {
        const uint8_t first = byte("size");
        if (first < 254)
            return first;
        if (first == 254)
            return number<uint16_t>("size");
        // The reader accepts sizes in a longer form than the writer would choose; for example, 5
        // sent as 254, 5, 0 still reads as 5.
        return number<uint32_t>("size");
    }

    void align(std::size_t alignment)
    {
        // Padding is computed from pos_, the offset in the whole message. At pos_ 1 with alignment
        // 8, seven bytes are skipped; at pos_ 8, none are.
        const std::size_t padding = (alignment - pos_ % alignment) % alignment;
        need(padding, "alignment padding");
        pos_ += padding;
    }

    std::string text(const char *what)
    {
        const std::size_t n = size();
        // pos_ advances only after the UTF-8 check passes, so a failure is reported at the start
        // of the string's bytes.
        need(n, what);
        std::string value(reinterpret_cast<const char *>(bytes_.data() + pos_), n);
        if (!utf8::isValid(value))
            fail(std::string("ill-formed UTF-8 in ") + what);
        pos_ += n;
        return value;
    }

    template <typename Number>
    std::vector<Number> typedList(const char *what)
    {
        const std::size_t count = size();
        align(sizeof(Number));
        // Checked before allocating: the count comes from outside.
        if (count > (bytes_.size() - pos_) / sizeof(Number))
            fail(std::string("truncated ") + what + " (" + std::to_string(count) + " elements announced)");
        std::vector<Number> values(count);
        if constexpr (std::endian::native == std::endian::little) {
            // The copy is skipped for zero elements, when values.data() may be null.
            if (count)
                std::memcpy(values.data(), bytes_.data() + pos_, count * sizeof(Number));
            pos_ += count * sizeof(Number);
        } else {
            for (auto &v : values)
                v = number<Number>(what);
        }
        return values;
    }

    EncodableValue value(int depth = 0)
    {
        // Depth grows by one for each list or map level, so deep nesting fails before recursion
        // can exhaust the stack.
        if (depth > kMaxDepth)
            fail("values nested deeper than " + std::to_string(kMaxDepth) + " levels");
        // The tag's position is kept so an unknown tag is reported at its own offset rather than
        // one past it.
        const std::size_t tagPos = pos_;
        const uint8_t tag = byte("value");
        switch (tag) {
        case kNull:
            return EncodableValue();
        case kTrue:
            return EncodableValue(true);
        case kFalse:
            return EncodableValue(false);
        case kInt32:
            return EncodableValue(number<int32_t>("int32"));
        case kInt64: {
            // An integer is one value whatever width carried it, as the writer
            // narrows: a small one read as int64 would not equal, or merge
            // with, the same number sent as int32.
            const auto v = number<int64_t>("int64");
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                return EncodableValue(static_cast<int32_t>(v));
            return EncodableValue(v);
        }
        case kLargeInt:
            // Read as its digits, like a string, so it compares and merges as one.
            return EncodableValue(text("large int"));
        case kFloat64:
            // Mirrors the writer: padding to 8 is skipped after the tag byte and before the eight
            // value bytes.
            align(8);
            return EncodableValue(number<double>("float64"));
        case kString:
            return EncodableValue(text("string"));
        case kUint8List: {
            const std::size_t n = size();
            need(n, "uint8 list");
            // The bytes are copied out of the view so the value owns its data.
            const ByteView part = bytes_.subspan(pos_, n);
            std::vector<uint8_t> values(part.begin(), part.end());
            pos_ += n;
            return EncodableValue(std::move(values));
        }
        case kInt32List:
            return EncodableValue(typedList<int32_t>("int32 list"));
        case kInt64List:
            return EncodableValue(typedList<int64_t>("int64 list"));
        case kFloat64List:
            return EncodableValue(typedList<double>("float64 list"));
        case kFloat32List:
            return EncodableValue(typedList<float>("float32 list"));
        case kList: {
            const std::size_t n = size();
            // Every element takes at least one byte.
            if (n > bytes_.size() - pos_)
                fail("truncated list (" + std::to_string(n) + " elements announced)");
            EncodableList values;
            values.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                values.push_back(value(depth + 1));
            return EncodableValue(std::move(values));
        }
        case kMap:
            // map() adds one to depth itself when it reads keys and values.
            return EncodableValue(map(depth));
        default:
            pos_ = tagPos;
            fail("unknown type tag " + std::to_string(tag));
        }
    }

private:
    EncodableMap map(int depth)
    {
        const std::size_t n = size();
        // Every entry takes at least two bytes.
        if (n > (bytes_.size() - pos_) / 2)
            fail("truncated map (" + std::to_string(n) + " entries announced)");
        // A repeated key keeps its first place and takes the last value, found by
        // hash so that hostile maps cost linear time.
        std::vector<EncodableMap::Entry> entries;
        entries.reserve(n);
        // Maps a key's hash to indexes into entries. It is a multimap because different keys can
        // share a hash, and the find_if below decides by full equality.
        std::unordered_multimap<std::size_t, std::size_t> indexByHash;
        for (std::size_t i = 0; i < n; ++i) {
            EncodableValue key = value(depth + 1);
            EncodableValue entry = value(depth + 1);
            const std::size_t h = hashValue(key);
            auto [first, last] = indexByHash.equal_range(h);
            const auto same = std::find_if(
                first, last, [&](const auto &slot) { return entries[slot.second].first == key; });
            if (same != last) {
                // A repeated key keeps its first place and takes the newest value: a:1, b:2, a:3
                // decodes as a:3, b:2.
                entries[same->second].second = std::move(entry);
            } else {
                indexByHash.emplace(h, entries.size());
                entries.emplace_back(std::move(key), std::move(entry));
            }
        }
        return EncodableMapAccess::fromUniqueEntries(std::move(entries));
    }

    ByteView bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

namespace StandardMessageCodec {

ByteBuffer encode(const EncodableValue &value)
{
    ByteBuffer out;
    Writer(out).value(value);
    return out;
}

EncodableValue decode(ByteView bytes)
{
    // Empty input decodes to null without reading a tag. Non-empty input must hold exactly one
    // value and nothing after it.
    if (bytes.empty())
        return EncodableValue();
    Reader reader(bytes);
    EncodableValue value = reader.value();
    reader.expectEnd("value");
    return value;
}

}  // namespace StandardMessageCodec

namespace StandardMethodCodec {

ByteBuffer encodeMethodCall(const MethodCall &call)
{
    ByteBuffer out;
    Writer writer(out);
    // The method name goes out as a tagged string value, so the call's bytes start with kString.
    writer.value(EncodableValue(call.method));
    writer.value(call.arguments);
    return out;
}

MethodCall decodeMethodCall(ByteView bytes)
{
    Reader reader(bytes);
    EncodableValue method = reader.value();
    // The name is checked before the arguments are read, so a call whose name is not a string
    // fails without parsing the rest.
    if (!method.is<std::string>())
        throw DecodeError("Invalid method call: the method name is not a string");
    MethodCall call{method.as<std::string>(), reader.value()};
    reader.expectEnd("method call");
    return call;
}

ByteBuffer encodeSuccessEnvelope(const EncodableValue &result)
{
    ByteBuffer out;
    Writer writer(out);
    // Kind byte 0 marks success; decodeEnvelope checks for it first.
    writer.byte(0);
    writer.value(result);
    return out;
}

ByteBuffer encodeErrorEnvelope(const std::string &code, const std::optional<std::string> &message,
                               const EncodableValue &details)
{
    ByteBuffer out;
    Writer writer(out);
    // Kind byte 1 marks an error. A missing message is sent as null, and no stack trace is
    // written.
    writer.byte(1);
    writer.value(EncodableValue(code));
    writer.value(message ? EncodableValue(*message) : EncodableValue());
    writer.value(details);
    return out;
}

std::variant<EncodableValue, ErrorEnvelope> decodeEnvelope(ByteView bytes)
{
    // Unlike StandardMessageCodec::decode, an empty input is an error here.
    if (bytes.empty())
        throw DecodeError("Invalid envelope: empty");
    Reader reader(bytes);
    const uint8_t kind = reader.byte("envelope");
    if (kind == 0) {
        EncodableValue value = reader.value();
        reader.expectEnd("envelope");
        return value;
    }
    if (kind != 1)
        throw DecodeError("Invalid envelope: unknown kind " + std::to_string(kind));

    // Reads one value and accepts only null or a string; null becomes an empty optional.
    auto optionalText = [&](const char *what) -> std::optional<std::string> {
        EncodableValue v = reader.value();
        if (v.isNull())
            return std::nullopt;
        if (!v.is<std::string>())
            throw DecodeError(std::string("Invalid envelope: the error ") + what + " is not a string");
        return v.as<std::string>();
    };
    ErrorEnvelope error;
    EncodableValue code = reader.value();
    if (!code.is<std::string>())
        throw DecodeError("Invalid envelope: the error code is not a string");
    error.code = code.as<std::string>();
    error.message = optionalText("message");
    error.details = reader.value();
    // The stack trace is read only if bytes remain, so error envelopes with either three or four
    // fields decode.
    if (!reader.atEnd())
        error.stackTrace = optionalText("stack trace");
    reader.expectEnd("envelope");
    return error;
}

}  // namespace StandardMethodCodec
