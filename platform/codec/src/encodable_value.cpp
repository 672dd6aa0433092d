/*
 * Gives the codec's value types their equality, map lookup and text form. EncodableMap is a vector
 * of entries searched linearly, so insert and find take time in proportion to its size. Map
 * equality compares entries in order, so the same entries added in a different order compare
 * unequal. toString dispatches on the stored alternative, recurses into lists and maps, and
 * formats floating values through doubleText.
 */
#include "codec/encodable_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

EncodableMap::EncodableMap(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        insert(entry.first, entry.second);
}

void EncodableMap::insert(EncodableValue key, EncodableValue value)
{
    for (auto &entry : entries_) {
        // Keys match by full value equality, so an int32 key 1 and an int64 key 1 are different
        // keys.
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const EncodableValue *EncodableMap::find(const std::string &key) const
{
    for (const auto &entry : entries_) {
        // Only string keys can match here. A key of any other kind is skipped even if its text
        // form equals key.
        if (const auto *text = entry.first.getIf<std::string>(); text && *text == key)
            return &entry.second;
    }
    return nullptr;
}

const EncodableValue *EncodableMap::find(const EncodableValue &key) const
{
    for (const auto &entry : entries_) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

bool EncodableMap::operator==(const EncodableMap &other) const
{
    return entries_ == other.entries_;
}

bool EncodableValue::operator==(const EncodableValue &other) const
{
    // Compares as the underlying variant: both the same alternative and equal contents are
    // required, so 1 as int32 differs from 1.0 as double.
    return static_cast<const EncodableVariant &>(*this) == static_cast<const EncodableVariant &>(other);
}

namespace {

// Prints a double with the shortest digits that read back to the same value,
// ".0" on a whole number, and exponent form from 1e21 up and below 1e-6.
std::string doubleText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Both zeros compare equal to 0, so signbit decides which text to return.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    char buffer[64];
    // Scientific format with no precision gives the shortest digits that read back exactly. The
    // mantissa and exponent are then rearranged by hand.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, result.ptr - buffer);  // like -1.2345e+06
    const std::size_t ePos = sci.find('e');
    std::string_view mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    // For 1234.5 the scientific text is 1.2345e+03: digits is 12345, k is 5 and n is 4, so the
    // second branch yields 1234.5.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // position of the decimal point

    // Whole numbers: 1e20 has digits 1 and n 21, so twenty zeros are padded and .0 is appended.
    if (k <= n && n <= 21)
        return sign + digits + std::string(n - k, '0') + ".0";
    if (0 < n && n <= 21)
        return sign + digits.substr(0, n) + "." + digits.substr(n);
    // Small fractions: 0.00125 is 1.25e-03, so n is -2 and the text is 0. followed by two zeros
    // and then 125.
    if (-6 < n && n <= 0)
        return sign + "0." + std::string(-n, '0') + digits;
    // Exponent form covers the rest: 1e21 has n 22 and prints as 1e+21, and 1.5e-7 has n -6 and
    // prints as 1.5e-7.
    std::string text = sign + digits.substr(0, 1);
    if (k > 1)
        text += "." + digits.substr(1);
    const int e = n - 1;
    text += e >= 0 ? "e+" : "e-";
    text += std::to_string(std::abs(e));
    return text;
}

template <typename Number>
std::string numberText(Number value)
{
    if constexpr (std::is_floating_point_v<Number>)
        return doubleText(static_cast<double>(value));
    else if constexpr (std::is_same_v<Number, uint8_t>)
        return std::to_string(static_cast<unsigned>(value));
    else
        return std::to_string(value);
}

template <typename Number>
std::string listText(const std::vector<Number> &values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ", ";
        text += numberText(values[i]);
    }
    return text + "]";
}

}  // namespace

std::optional<double> EncodableValue::toNumber() const
{
    // A double is tested first. Integers are converted, so an int64 above 2^53 may lose precision.
    if (const auto *d = getIf<double>())
        return *d;
    if (const auto *i = getIf<int32_t>())
        return double(*i);
    if (const auto *l = getIf<int64_t>())
        return double(*l);
    return std::nullopt;
}

std::string EncodableValue::toString() const
{
    return std::visit(
        [](const auto &value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return "null";
            else if constexpr (std::is_same_v<V, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, int64_t> ||
                               std::is_same_v<V, double>)
                return numberText(value);
            else if constexpr (std::is_same_v<V, std::string>)
                return value;
            else if constexpr (std::is_same_v<V, EncodableList>) {
                std::string text = "[";
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (i)
                        text += ", ";
                    text += value[i].toString();
                }
                return text + "]";
            } else if constexpr (std::is_same_v<V, EncodableMap>) {
                std::string text = "{";
                bool first = true;
                for (const auto &[key, entry] : value) {
                    if (!first)
                        text += ", ";
                    first = false;
                    // Entries print in stored order, for example {a: 1, b: [2, 3]}.
                    text += key.toString() + ": " + entry.toString();
                }
                return text + "}";
            } else {
                // Every remaining alternative is a typed numeric vector, which listText prints.
                return listText(value);
            }
        },
        static_cast<const EncodableVariant &>(*this));
}
