/*
 * Builds VICI messages as ordered entry lists and reads them back by name. The add methods append
 * an entry and return the message for chaining, and sections are stored as shared immutable
 * copies. Lookups scan linearly and return the first entry matching both name and kind, so a value
 * and a section can share a name without hiding each other. wipe zeroes every value and list item
 * before clearing, and equality compares entries in order, descending into sections.
 */
#include "vici/message.h"

#include <cstring>
#include <utility>

ViciMessage &ViciMessage::add(std::string name, std::string value)
{
    Entry entry;
    entry.kind = Kind::Value;
    entry.name = std::move(name);
    entry.value = std::move(value);
    entries_.push_back(std::move(entry));
    return *this;
}

ViciMessage &ViciMessage::addList(std::string name, std::vector<std::string> items)
{
    Entry entry;
    entry.kind = Kind::List;
    entry.name = std::move(name);
    entry.items = std::move(items);
    entries_.push_back(std::move(entry));
    return *this;
}

ViciMessage &ViciMessage::addSection(std::string name, ViciMessage section)
{
    Entry entry;
    entry.kind = Kind::Section;
    entry.name = std::move(name);
    // Once moved in, the section is const and shared, so copying the message shares its sections
    // instead of duplicating them.
    entry.section = std::make_shared<const ViciMessage>(std::move(section));
    entries_.push_back(std::move(entry));
    return *this;
}

const ViciMessage::Entry *ViciMessage::find(std::string_view name, Kind kind) const
{
    for (const Entry &entry : entries_) {
        if (entry.kind == kind && entry.name == name)
            return &entry;
    }
    return nullptr;
}

const std::string *ViciMessage::value(std::string_view name) const
{
    const Entry *entry = find(name, Kind::Value);
    return entry ? &entry->value : nullptr;
}

const std::vector<std::string> *ViciMessage::list(std::string_view name) const
{
    const Entry *entry = find(name, Kind::List);
    return entry ? &entry->items : nullptr;
}

const ViciMessage *ViciMessage::section(std::string_view name) const
{
    const Entry *entry = find(name, Kind::Section);
    return entry ? entry->section.get() : nullptr;
}

bool ViciMessage::isYes(std::string_view name) const
{
    const std::string *v = value(name);
    return v && *v == "yes";
}

void ViciMessage::wipe()
{
    for (Entry &entry : entries_) {
        wipeBytes(entry.value);
        for (std::string &item : entry.items)
            wipeBytes(item);
        // Sections are shared read-only; a section is only wiped when this
        // message is its sole owner.
        if (entry.section && entry.section.use_count() == 1)
            const_cast<ViciMessage &>(*entry.section).wipe();
    }
    entries_.clear();
}

bool operator==(const ViciMessage &a, const ViciMessage &b)
{
    if (a.entries_.size() != b.entries_.size())
        return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        const ViciMessage::Entry &x = a.entries_[i];
        const ViciMessage::Entry &y = b.entries_[i];
        if (x.kind != y.kind || x.name != y.name || x.value != y.value || x.items != y.items)
            return false;
        // Kinds already match here, and a section entry's pointer is set by addSection, so both
        // sides can be dereferenced.
        if (x.kind == ViciMessage::Kind::Section && !(*x.section == *y.section))
            return false;
    }
    return true;
}

// Zeroes the bytes, then empties the string so its length no longer hints at the secret; an empty
// string is only cleared.
void wipeBytes(std::string &bytes)
{
    if (!bytes.empty()) {
        // explicit_bzero is not optimised away although the buffer dies next.
        explicit_bzero(bytes.data(), bytes.size());
    }
    bytes.clear();
}
