#pragma once
// A value of the standard message codec: what crosses every channel.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// Keeps insertion order: the codec writes entries in the order they were added,
// and peers may rely on it.
class EncodableMap {
public:
    using Entry = std::pair<EncodableValue, EncodableValue>;

    EncodableMap() = default;
    EncodableMap(std::initializer_list<Entry> entries);

    // Appends, or replaces the value of an equal key in place.
    void insert(EncodableValue key, EncodableValue value);
    // The value under a string key, or nullptr.
    const EncodableValue *find(const std::string &key) const;
    const EncodableValue *find(const char *key) const { return find(std::string(key)); }
    const EncodableValue *find(const EncodableValue &key) const;

    const std::vector<Entry> &entries() const { return entries_; }
    // Defined below EncodableValue: they need the complete type.
    std::size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    bool operator==(const EncodableMap &other) const;

private:
    friend struct EncodableMapAccess;  // the decoder
    std::vector<Entry> entries_;
};

using EncodableVariant =
    std::variant<std::monostate,  // null
                 bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>, std::vector<int32_t>,
                 std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    EncodableValue(const char *text)
        : EncodableVariant(std::string(text))
    {
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(*this);
    }
    template <typename T>
    const T &as() const
    {
        return std::get<T>(*this);
    }
    template <typename T>
    const T *getIf() const
    {
        return std::get_if<T>(this);
    }

    // A text form for diagnostics and logs:
    // strings unquoted at top level, numbers as digits, null as "null",
    // lists as [a, b], maps as {k: v}.
    std::string toString() const;

    // The value of an int32, int64 or float64; nothing for every other kind.
    std::optional<double> toNumber() const;

    bool operator==(const EncodableValue &other) const;
};

inline std::size_t EncodableMap::size() const
{
    return entries_.size();
}
inline bool EncodableMap::empty() const
{
    return entries_.empty();
}
inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::begin() const
{
    return entries_.begin();
}
inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::end() const
{
    return entries_.end();
}

// Qt's metatype system (QVariant, queued arguments) probes `a < b`; for these
// types the probe recurses through std::variant's operator<=> without end.
// Values have no order, so the probe is answered here.
namespace QTypeTraits {
template <typename T>
struct has_operator_less_than;
template <>
struct has_operator_less_than<EncodableValue> : std::false_type {
};
template <>
struct has_operator_less_than<EncodableMap> : std::false_type {
};
template <>
struct has_operator_less_than<EncodableList> : std::false_type {
};
namespace detail {
template <typename T>
struct expand_operator_less_than_tuple;
template <>
struct expand_operator_less_than_tuple<EncodableValue> : std::false_type {
};
template <>
struct expand_operator_less_than_tuple<EncodableMap> : std::false_type {
};
}  // namespace detail
}  // namespace QTypeTraits
