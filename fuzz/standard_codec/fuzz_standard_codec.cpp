// Feeds arbitrary bytes to every decoder of the standard codecs. Decoding either
// gives a value or throws DecodeError; a decoded value re-encodes to a stable form.

#include "codec/standard_codec.h"

#include <cstdlib>

namespace {

void checkStable(const EncodableValue &value)
{
    const ByteBuffer once = StandardMessageCodec::encode(value);
    const ByteBuffer twice = StandardMessageCodec::encode(StandardMessageCodec::decode(once));
    if (once != twice)
        std::abort();
    (void)value.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ByteView bytes(data, size);
    try {
        checkStable(StandardMessageCodec::decode(bytes));
    } catch (const DecodeError &) {
    }
    try {
        const MethodCall call = StandardMethodCodec::decodeMethodCall(bytes);
        checkStable(call.arguments);
    } catch (const DecodeError &) {
    }
    try {
        auto envelope = StandardMethodCodec::decodeEnvelope(bytes);
        if (auto *value = std::get_if<EncodableValue>(&envelope))
            checkStable(*value);
        else
            checkStable(std::get<ErrorEnvelope>(envelope).details);
    } catch (const DecodeError &) {
    }
    return 0;
}
