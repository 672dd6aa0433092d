#pragma once
// UTF-8 checks for the codec: strict on reading, repairing on writing.

#include <string>
#include <string_view>

namespace utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValid(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

}  // namespace utf8
