#pragma once
// The standard message codec and the standard method codec, byte for byte the
// public format. Every decode of outside bytes throws DecodeError on anything
// malformed and never reads out of bounds.

#include "codec/encodable_value.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

using ByteBuffer = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

// An error envelope: code, message, details, and an optional stack trace.
struct ErrorEnvelope {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
    std::optional<std::string> stackTrace;
};

namespace StandardMessageCodec {
ByteBuffer encode(const EncodableValue &value);
// An empty message decodes to null.
EncodableValue decode(ByteView bytes);
}  // namespace StandardMessageCodec

namespace StandardMethodCodec {
ByteBuffer encodeMethodCall(const MethodCall &call);
MethodCall decodeMethodCall(ByteView bytes);

ByteBuffer encodeSuccessEnvelope(const EncodableValue &result);
ByteBuffer encodeErrorEnvelope(const std::string &code, const std::optional<std::string> &message,
                               const EncodableValue &details);
// A success envelope gives its value, an error envelope its ErrorEnvelope.
// (An empty reply means "not implemented" and is the caller's to check first.)
std::variant<EncodableValue, ErrorEnvelope> decodeEnvelope(ByteView bytes);
}  // namespace StandardMethodCodec
