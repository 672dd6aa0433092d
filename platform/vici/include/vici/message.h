#pragma once
// A VICI message: an ordered tree of named values, lists of values and
// sections, the body of every command, response and event that charon's
// control socket exchanges. Names and values are byte strings.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Anything malformed, oversize or refused on the VICI socket.
class ViciError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ViciMessage {
public:
    enum class Kind { Value, List, Section };

    struct Entry {
        Kind kind = Kind::Value;
        std::string name;
        std::string value;                           // Kind::Value
        std::vector<std::string> items;              // Kind::List
        std::shared_ptr<const ViciMessage> section;  // Kind::Section, never null
    };

    ViciMessage &add(std::string name, std::string value);
    ViciMessage &addList(std::string name, std::vector<std::string> items);
    ViciMessage &addSection(std::string name, ViciMessage section);

    // The first entry of that name and kind, or null.
    const std::string *value(std::string_view name) const;
    const std::vector<std::string> *list(std::string_view name) const;
    const ViciMessage *section(std::string_view name) const;

    // A value of "yes" (charon's boolean).
    bool isYes(std::string_view name) const;

    const std::vector<Entry> &entries() const { return entries_; }
    bool isEmpty() const { return entries_.empty(); }

    // Overwrites every value and item in place before they are dropped: for
    // messages that carried a secret.
    void wipe();

    friend bool operator==(const ViciMessage &a, const ViciMessage &b);

private:
    const Entry *find(std::string_view name, Kind kind) const;

    std::vector<Entry> entries_;
};

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void wipeBytes(std::string &bytes);
