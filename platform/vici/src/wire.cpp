/*
 * Encodes and decodes the VICI wire format at three levels. A message is a flat stream of typed
 * elements (sections, key/values and lists). A packet is a type byte with an optional name and
 * message. A segment is a packet behind a big-endian length prefix. Encoding walks ViciMessage
 * entries recursively into one std::string, and decoding reads through Reader, which checks each
 * read against the remaining bytes and throws ViciError when it runs short. Both directions bound
 * section nesting by maxSectionDepth and packets by maxSegmentSize, and the packet encoders size
 * their buffer up front and hand partial output to wipeBytes when they fail.
 */
#include "vici/wire.h"

#include <limits>

namespace {

// Each element is written as one leading tag byte. encodeInto writes these values and decodeFrom
// switches on them, so changing one changes both ends.
enum ElementType : uint8_t {
    SectionStart = 1,
    SectionEnd = 2,
    KeyValue = 3,
    ListStart = 4,
    ListItem = 5,
    ListEnd = 6,
};

// Writes a one-byte length, then the name bytes. An empty name is refused, as Reader::name refuses
// a zero length, and a name of 256 bytes or more cannot fit the length byte.
void putName(std::string &out, const std::string &name)
{
    if (name.empty())
        throw ViciError("VICI name is empty");
    if (name.size() > std::numeric_limits<uint8_t>::max())
        throw ViciError("VICI name longer than 255 bytes");
    out.push_back(static_cast<char>(name.size()));
    out += name;
}

// Writes a two-byte big-endian length, then the bytes, and empty values are allowed. For example,
// a 300-byte value gets the length bytes 0x01 0x2C.
void putValue(std::string &out, const std::string &value)
{
    if (value.size() > std::numeric_limits<uint16_t>::max())
        throw ViciError("VICI value longer than 65535 bytes");
    out.push_back(static_cast<char>(value.size() >> 8));
    out.push_back(static_cast<char>(value.size() & 0xff));
    out += value;
}

// Depth counts enclosing sections, with top-level entries at 0. The check runs on entry, so
// section contents at exactly maxSectionDepth are still written, the same bound decodeFrom keeps.
void encodeInto(std::string &out, const ViciMessage &message, int depth)
{
    if (depth > ViciWire::maxSectionDepth)
        throw ViciError("VICI sections nested too deeply");
    for (const ViciMessage::Entry &entry : message.entries()) {
        switch (entry.kind) {
        case ViciMessage::Kind::Value:
            out.push_back(KeyValue);
            putName(out, entry.name);
            putValue(out, entry.value);
            break;
        // A list is written as ListStart and its name, then a ListItem tag and value for each
        // item, then ListEnd. An empty list is only the start, the name and the end.
        case ViciMessage::Kind::List:
            out.push_back(ListStart);
            putName(out, entry.name);
            for (const std::string &item : entry.items) {
                out.push_back(ListItem);
                putValue(out, item);
            }
            out.push_back(ListEnd);
            break;
        case ViciMessage::Kind::Section:
            out.push_back(SectionStart);
            putName(out, entry.name);
            // The section's contents go between its name and its SectionEnd, one level deeper.
            encodeInto(out, *entry.section, depth + 1);
            out.push_back(SectionEnd);
            break;
        }
    }
}

// Reads outside bytes; every read is bounds-checked first.
class Reader {
public:
    // Only a view is held, so the bytes must outlive the Reader.
    explicit Reader(std::string_view bytes)
        : bytes_(bytes)
    {
    }

    // pos_ never passes bytes_.size(), because every advance is preceded by need().
    bool atEnd() const { return pos_ == bytes_.size(); }

    uint8_t byte(const char *what)
    {
        need(1, what);
        return static_cast<uint8_t>(bytes_[pos_++]);
    }

    std::string name(const char *what)
    {
        // The length is one byte, so a name read here is at most 255 bytes long.
        const std::size_t length = byte(what);
        if (length == 0)
            throw ViciError(std::string("VICI message has an empty ") + what);
        return take(length, what);
    }

    std::string value(const char *what)
    {
        need(2, what);
        // The length is big-endian over two bytes, so at most 65535 bytes follow, and zero is
        // accepted.
        const std::size_t length =
            (static_cast<uint8_t>(bytes_[pos_]) << 8) | static_cast<uint8_t>(bytes_[pos_ + 1]);
        pos_ += 2;
        return take(length, what);
    }

private:
    void need(std::size_t n, const char *what) const
    {
        // Subtracting from the size rather than adding n to pos_ cannot wrap, since pos_ never
        // exceeds the size.
        if (bytes_.size() - pos_ < n)
            throw ViciError(std::string("VICI message truncated in ") + what);
    }

    std::string take(std::size_t n, const char *what)
    {
        need(n, what);
        std::string out(bytes_.substr(pos_, n));
        pos_ += n;
        return out;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Decodes elements up to the end of a section (nested) or of the bytes (top).
ViciMessage decodeFrom(Reader &reader, int depth)
{
    ViciMessage message;
    while (!reader.atEnd()) {
        const uint8_t type = reader.byte("element type");
        switch (type) {
        case SectionStart: {
            // Checked before the name is read, so contents at depth maxSectionDepth are accepted
            // and one level more is refused, matching encodeInto.
            if (depth >= ViciWire::maxSectionDepth)
                throw ViciError("VICI sections nested too deeply");
            // The name goes into a local before the call because argument evaluation order is
            // unspecified, and reading it inside the call could consume the section's contents
            // first.
            std::string name = reader.name("section name");
            message.addSection(std::move(name), decodeFrom(reader, depth + 1));
            break;
        }
        case SectionEnd:
            // A SectionEnd returns from the recursive call for the section being read. At the top
            // there is no section to close.
            if (depth == 0)
                throw ViciError("VICI section end without a section");
            return message;
        case KeyValue: {
            // The name is read before the value for the same reason as the section name.
            std::string name = reader.name("key name");
            message.add(std::move(name), reader.value("value"));
            break;
        }
        case ListStart: {
            std::string name = reader.name("list name");
            std::vector<std::string> items;
            // Items are read until ListEnd. Running out of bytes throws from reader.byte, and any
            // other tag inside the list is refused.
            for (;;) {
                const uint8_t itemType = reader.byte("list");
                if (itemType == ListEnd)
                    break;
                if (itemType != ListItem)
                    throw ViciError("VICI list holds element type " + std::to_string(itemType));
                items.push_back(reader.value("list item"));
            }
            message.addList(std::move(name), std::move(items));
            break;
        }
        // These tags are valid only inside the list loop above.
        case ListItem:
        case ListEnd:
            throw ViciError("VICI list element outside a list");
        default:
            throw ViciError("VICI message has unknown element type " + std::to_string(type));
        }
    }
    // The bytes ran out inside a section, before its SectionEnd.
    if (depth != 0)
        throw ViciError("VICI message truncated in section");
    return message;
}

// Mirrors encodeInto byte for byte: 2 per entry for the tag and name length, 2 for a value's
// length, 3 per list item for the tag and length, and 1 for ListEnd or SectionEnd. For example,
// key "a" with value "xy" gives 2+1+2+2 = 7.
std::size_t messageSize(const ViciMessage &message)
{
    std::size_t size = 0;
    for (const ViciMessage::Entry &entry : message.entries()) {
        size += 2 + entry.name.size();
        switch (entry.kind) {
        case ViciMessage::Kind::Value:
            size += 2 + entry.value.size();
            break;
        case ViciMessage::Kind::List:
            for (const std::string &item : entry.items)
                size += 3 + item.size();
            size += 1;
            break;
        case ViciMessage::Kind::Section:
            size += messageSize(*entry.section) + 1;
            break;
        }
    }
    return size;
}

std::size_t packetSize(const ViciPacket &packet)
{
    // Counts the type byte, the name length byte and the name. For a type without a name this is
    // one byte more than is written, which only makes the reserve larger.
    return 2 + packet.name.size() + messageSize(packet.message);
}

void encodePacketInto(std::string &out, const ViciPacket &packet)
{
    const std::size_t start = out.size();
    const auto type = static_cast<uint8_t>(packet.type);
    // Any raw value above Event is refused, both here and in decodePacket.
    if (type > static_cast<uint8_t>(ViciPacketType::Event))
        throw ViciError("VICI packet type " + std::to_string(type) + " is unknown");
    out.push_back(static_cast<char>(type));
    // A name on a type that carries none is an error rather than being dropped, and the same rule
    // holds for the message below.
    if (ViciWire::hasName(packet.type))
        putName(out, packet.name);
    else if (!packet.name.empty())
        throw ViciError("VICI packet of this type has no name");
    if (ViciWire::hasMessage(packet.type))
        encodeInto(out, packet.message, 0);
    else if (!packet.message.isEmpty())
        throw ViciError("VICI packet of this type has no message");
    // Measured from start, so a length prefix already in out (as in encodeSegment) is not counted.
    if (out.size() - start > ViciWire::maxSegmentSize)
        throw ViciError("VICI packet larger than 512 KiB");
}

}  // namespace

namespace ViciWire {

bool hasName(ViciPacketType type)
{
    return type == ViciPacketType::CommandRequest || type == ViciPacketType::EventRegister ||
           type == ViciPacketType::EventUnregister || type == ViciPacketType::Event;
}

bool hasMessage(ViciPacketType type)
{
    return type == ViciPacketType::CommandRequest || type == ViciPacketType::CommandResponse ||
           type == ViciPacketType::Event;
}

std::string encodeMessage(const ViciMessage &message)
{
    std::string out;
    encodeInto(out, message, 0);
    return out;
}

ViciMessage decodeMessage(std::string_view bytes)
{
    Reader reader(bytes);
    return decodeFrom(reader, 0);
}

std::string encodePacket(const ViciPacket &packet)
{
    std::string out;
    out.reserve(packetSize(packet));
    try {
        encodePacketInto(out, packet);
    } catch (...) {
        // On any failure the partly written buffer goes to wipeBytes before the exception
        // continues.
        wipeBytes(out);
        throw;
    }
    return out;
}

ViciPacket decodePacket(std::string_view bytes)
{
    // Checked before parsing, so oversized input is refused without being read.
    if (bytes.size() > maxSegmentSize)
        throw ViciError("VICI packet larger than 512 KiB");
    Reader reader(bytes);
    const uint8_t type = reader.byte("packet type");
    if (type > static_cast<uint8_t>(ViciPacketType::Event))
        throw ViciError("VICI packet type " + std::to_string(type) + " is unknown");
    ViciPacket packet;
    packet.type = static_cast<ViciPacketType>(type);
    if (hasName(packet.type))
        packet.name = reader.name("packet name");
    if (hasMessage(packet.type))
        packet.message = decodeFrom(reader, 0);
    else if (!reader.atEnd())
        throw ViciError("VICI packet has unexpected bytes after its header");
    return packet;
}

std::string encodeSegment(const ViciPacket &packet)
{
    // Sized up front so a secret in the packet is never left behind in a
    // buffer that growing gave back to the heap.
    std::string out;
    out.reserve(lengthPrefixSize + packetSize(packet));
    // Zero bytes stand in the prefix's place and are overwritten once the packet's length is
    // known.
    out.append(lengthPrefixSize, '\0');
    try {
        encodePacketInto(out, packet);
    } catch (...) {
        wipeBytes(out);
        throw;
    }
    // This fits in uint32_t because encodePacketInto refuses anything over maxSegmentSize. For
    // example, a 300-byte packet gets the prefix 00 00 01 2C.
    const auto length = static_cast<uint32_t>(out.size() - lengthPrefixSize);
    out[0] = static_cast<char>(length >> 24);
    out[1] = static_cast<char>((length >> 16) & 0xff);
    out[2] = static_cast<char>((length >> 8) & 0xff);
    out[3] = static_cast<char>(length & 0xff);
    return out;
}

std::size_t decodeSegmentLength(std::string_view prefix)
{
    if (prefix.size() != lengthPrefixSize)
        throw ViciError("VICI segment length truncated");
    // Big-endian, the same byte order encodeSegment writes.
    const uint32_t length = (uint32_t(uint8_t(prefix[0])) << 24) | (uint32_t(uint8_t(prefix[1])) << 16) |
                            (uint32_t(uint8_t(prefix[2])) << 8) | uint32_t(uint8_t(prefix[3]));
    // Every packet has at least its type byte, so a zero length cannot be a packet.
    if (length == 0)
        throw ViciError("VICI segment is empty");
    if (length > maxSegmentSize)
        throw ViciError("VICI segment of " + std::to_string(length) + " bytes exceeds 512 KiB");
    return length;
}

}  // namespace ViciWire
