#pragma once
// The classes that an interface file may name: windows (NSWindow and its
// subclasses) and application delegates. A class registers itself with
// NS_REGISTER_CLASS(ClassName) at namespace scope in its source file.

#include "appkit/application.h"
#include "appkit/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

class NSClassRegistry {
public:
    enum class Kind { Window, ApplicationDelegate };

    // Makes an instance without initializing it (the interface file's loader
    // runs the initializer).
    using WindowFactory = std::function<NSWindow *()>;
    using DelegateFactory = std::function<std::unique_ptr<NSApplicationDelegate>()>;

    template <typename T>
    static bool registerClass(const char *name)
    {
        static_assert(std::is_base_of_v<NSWindow, T> || std::is_base_of_v<NSApplicationDelegate, T>,
                      "only windows and application delegates can be named by an interface file");
        if constexpr (std::is_base_of_v<NSWindow, T>)
            return registerWindowClass(name, [] { return static_cast<NSWindow *>(new T()); });
        else
            return registerDelegateClass(name,
                                         [] { return std::unique_ptr<NSApplicationDelegate>(new T()); });
    }

    // False, and the first registration stays, when the name is taken.
    static bool registerWindowClass(const std::string &name, WindowFactory factory);
    static bool registerDelegateClass(const std::string &name, DelegateFactory factory);

    // Empty when no class of that name and kind is registered.
    static std::optional<Kind> kindOf(const std::string &name);
    static NSWindow *makeWindow(const std::string &name);
    static std::unique_ptr<NSApplicationDelegate> makeDelegate(const std::string &name);
};

#define NS_REGISTER_CLASS(ClassName)                                                                         \
    [[maybe_unused]] static const bool nsClassRegistered_##ClassName =                                       \
        NSClassRegistry::registerClass<ClassName>(#ClassName)
