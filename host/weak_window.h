#pragma once
// A weak reference to the main window that any thread may use. lock() gives the
// window, or nothing once it is going, and keeps the window from being destroyed
// for as long as the guard lives: the window's destructor waits for it.

#include <memory>
#include <mutex>
#include <shared_mutex>

class MainFlutterWindow;

class WindowLifetime {
public:
    explicit WindowLifetime(MainFlutterWindow *window)
        : window_(window)
    {
    }

    // Called first thing by the window's destructor: waits for every guard, and
    // from then on lock() gives nothing.
    void end()
    {
        std::unique_lock lock(mutex_);
        window_ = nullptr;
    }

private:
    friend class WeakMainFlutterWindow;
    std::shared_mutex mutex_;
    MainFlutterWindow *window_;
};

class WeakMainFlutterWindow {
public:
    class Strong {
    public:
        explicit operator bool() const { return window_ != nullptr; }
        MainFlutterWindow *operator->() const { return window_; }
        MainFlutterWindow *get() const { return window_; }

    private:
        friend class WeakMainFlutterWindow;
        std::shared_lock<std::shared_mutex> lock_;
        MainFlutterWindow *window_ = nullptr;
    };

    WeakMainFlutterWindow() = default;
    explicit WeakMainFlutterWindow(std::shared_ptr<WindowLifetime> lifetime)
        : lifetime_(std::move(lifetime))
    {
    }

    // Take it anew for each step and let it go before the next: never hold two
    // at once on one thread.
    Strong lock() const
    {
        Strong strong;
        if (!lifetime_)
            return strong;
        strong.lock_ = std::shared_lock(lifetime_->mutex_);
        strong.window_ = lifetime_->window_;
        return strong;
    }

private:
    std::shared_ptr<WindowLifetime> lifetime_;
};
