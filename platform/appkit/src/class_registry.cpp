/*
 * Keeps a process-wide table from class name to a factory for either a window or an application
 * delegate, so other code can make objects from a name. Registration and lookup both take the
 * table's mutex; a lookup copies the entry out, and the factory is called only after that lock is
 * released. Each name holds exactly one kind, and creation checks that kind before calling the
 * factory.
 */
#include "appkit/class_registry.h"

#include <map>
#include <mutex>

namespace {

struct Registered {
    NSClassRegistry::Kind kind;
    NSClassRegistry::WindowFactory makeWindow;
    NSClassRegistry::DelegateFactory makeDelegate;
};

// Filled by static initializers of any library or program, so it must exist
// before the first of them runs.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Registered> classes;
};

Registry &registry()
{
    static Registry r;
    return r;
}

bool add(const std::string &name, Registered entry)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // The first registration of a name wins; a later one with the same name leaves the table
    // unchanged and returns false.
    return r.classes.emplace(name, std::move(entry)).second;
}

std::optional<Registered> find(const std::string &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end())
        return std::nullopt;
    // Returns a copy of the entry, so callers run the factory after the lock is gone.
    return it->second;
}

}  // namespace

bool NSClassRegistry::registerWindowClass(const std::string &name, WindowFactory factory)
{
    return add(name, {Kind::Window, std::move(factory), {}});
}

bool NSClassRegistry::registerDelegateClass(const std::string &name, DelegateFactory factory)
{
    return add(name, {Kind::ApplicationDelegate, {}, std::move(factory)});
}

std::optional<NSClassRegistry::Kind> NSClassRegistry::kindOf(const std::string &name)
{
    if (auto entry = find(name))
        return entry->kind;
    return std::nullopt;
}

NSWindow *NSClassRegistry::makeWindow(const std::string &name)
{
    auto entry = find(name);
    if (!entry || entry->kind != Kind::Window)
        return nullptr;
    return entry->makeWindow();
}

std::unique_ptr<NSApplicationDelegate> NSClassRegistry::makeDelegate(const std::string &name)
{
    auto entry = find(name);
    if (!entry || entry->kind != Kind::ApplicationDelegate)
        return nullptr;
    return entry->makeDelegate();
}
