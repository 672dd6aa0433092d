/*
 * Checks and repairs UTF-8 one position at a time. sequenceLength accepts or rejects the sequence
 * starting at one byte. isValid walks the text with it and stops at the first rejection. repaired
 * copies each accepted sequence and replaces each rejected lead byte.
 */
#include "utf8.h"

#include <cstdint>

namespace utf8 {
namespace {

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    // Bytes from i to the end; each length test below comes before the cont() calls, so they never
    // read past the text.
    const std::size_t left = text.size() - i;
    auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so the range starts at 0xC2; stray
    // continuation bytes 0x80 to 0xBF fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return left >= 2 && cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2))
            return 0;
        const uint8_t b1 = byte(i + 1);
        if (b0 == 0xE0 && b1 < 0xA0)  // overlong
            return 0;
        if (b0 == 0xED && b1 >= 0xA0)  // surrogate
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3))
            return 0;
        const uint8_t b1 = byte(i + 1);
        if (b0 == 0xF0 && b1 < 0x90)  // overlong
            return 0;
        if (b0 == 0xF4 && b1 >= 0x90)  // past U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

}  // namespace

bool isValid(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII are the common case.
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = sequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Advances a single byte, so a truncated E2 82 at the end gives two replacements: E2
            // fails for want of a third byte, then 82 fails as a lone continuation byte.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace utf8
