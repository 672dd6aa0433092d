#pragma once
// The VICI wire format: a segment is a 32-bit big-endian length and a packet;
// a packet is a type byte, a name for the named types, and for commands,
// responses and events an encoded message. Decoding outside bytes throws
// ViciError on anything malformed and never reads out of bounds.

#include "vici/message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class ViciPacketType : uint8_t {
    CommandRequest = 0,
    CommandResponse = 1,
    CommandUnknown = 2,
    EventRegister = 3,
    EventUnregister = 4,
    EventConfirm = 5,
    EventUnknown = 6,
    Event = 7,
};

struct ViciPacket {
    ViciPacketType type = ViciPacketType::CommandRequest;
    std::string name;     // command or event name; empty for unnamed types
    ViciMessage message;  // empty for types that carry none

    friend bool operator==(const ViciPacket &, const ViciPacket &) = default;
};

namespace ViciWire {
// charon refuses larger segments; so do we, in both directions.
inline constexpr std::size_t maxSegmentSize = std::size_t{512} * 1024;
inline constexpr std::size_t lengthPrefixSize = 4;
// Sections nest only a few levels deep in practice; deeper is hostile.
inline constexpr int maxSectionDepth = 32;

bool hasName(ViciPacketType type);
bool hasMessage(ViciPacketType type);

std::string encodeMessage(const ViciMessage &message);
ViciMessage decodeMessage(std::string_view bytes);

// The packet without its length prefix.
std::string encodePacket(const ViciPacket &packet);
ViciPacket decodePacket(std::string_view bytes);

// The packet with its length prefix, ready to write.
std::string encodeSegment(const ViciPacket &packet);
// Reads a segment's length prefix; throws when it announces an empty or
// oversize packet.
std::size_t decodeSegmentLength(std::string_view prefix);
}  // namespace ViciWire
