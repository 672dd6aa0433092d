#pragma once
// An immutable list whose copies share one store: state values pass their
// lists on at the cost of a pointer, whatever their length. Made once from a
// vector (for example on a worker thread) and never changed afterwards.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

template <typename T>
class SharedList {
public:
    using Items = std::vector<T>;
    using value_type = T;
    using const_iterator = typename Items::const_iterator;
    using iterator = const_iterator;

    SharedList() = default;
    // Takes the vector over without copying its elements.
    SharedList(Items items)  // NOLINT(google-explicit-constructor): a vector is a list
        : items_(items.empty() ? nullptr : std::make_shared<const Items>(std::move(items)))
    {
    }

    const Items &items() const { return items_ ? *items_ : noItems(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T &operator[](std::size_t i) const { return items()[i]; }
    const T &front() const { return items().front(); }
    const T &back() const { return items().back(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }

    // Whether both are copies of one list (two empty lists always are).
    bool sharesStoreWith(const SharedList &other) const { return items_ == other.items_; }

    // Element-wise, as for a vector; copies of one list compare without a pass.
    friend bool operator==(const SharedList &a, const SharedList &b)
    {
        return a.sharesStoreWith(b) || a.items() == b.items();
    }

private:
    static const Items &noItems()
    {
        static const Items none;
        return none;
    }

    std::shared_ptr<const Items> items_;  // null for an empty list
};
