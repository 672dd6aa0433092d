#pragma once
// Tells work that outlives a call (a coroutine after a suspension, a callback
// on another thread) whether the object that started it still exists: the
// object holds a Lifetime, the work keeps a watch() and checks expired().

#include <memory>

class Lifetime {
public:
    using Watch = std::weak_ptr<void>;

    Lifetime() = default;
    // Each object has a lifetime of its own: a copy would share it.
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    // Expires when this Lifetime is destroyed. Safe to check from any thread.
    Watch watch() const { return token_; }

private:
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
};
