// Feeds arbitrary bytes to the VICI decoder, as a hostile charon socket would:
// it must either throw ViciError or give a packet that encodes back to the
// same bytes.

#include "vici/wire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (size >= ViciWire::lengthPrefixSize) {
        try {
            ViciWire::decodeSegmentLength(bytes.substr(0, ViciWire::lengthPrefixSize));
        } catch (const ViciError &) {
        }
    }
    ViciPacket packet;
    try {
        packet = ViciWire::decodePacket(bytes);
    } catch (const ViciError &) {
        return 0;
    }
    if (ViciWire::encodePacket(packet) != bytes)
        std::abort();
    return 0;
}
