#pragma once
// NSNotificationCenter: observers registered by notification name and member
// function. A post from any thread reaches each observer on the posting thread.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

class NSNotificationCenter {
public:
    static NSNotificationCenter *defaultCenter();

    // Registers observer->selector() for posts of `name`. `object` filters by
    // sender; nullptr takes every sender. The observer is held weakly: once it is
    // destroyed it is never called again.
    template <typename T>
    void addObserver(T *observer, void (T::*selector)(), const std::string &name,
                     const void *object = nullptr)
    {
        static_assert(std::is_base_of_v<QObject, T>, "observers are QObjects");
        QPointer<T> weak(observer);
        add(observer, name, object, [weak, selector]() {
            if (T *o = weak.data())
                (o->*selector)();
        });
    }
    // Once this returns, the observer is never called again, and no call to it is
    // still running on another thread: an observer removes itself in its
    // destructor before its members go.
    void removeObserver(const QObject *observer);

    // Calls every matching observer synchronously on this thread.
    void postNotificationName(const std::string &name, const void *object = nullptr);

private:
    struct Slot;
    struct Entry {
        const QObject *observer;
        std::string name;
        const void *object;
        std::shared_ptr<Slot> slot;
    };
    void add(const QObject *observer, const std::string &name, const void *object,
             std::function<void()> call);
    std::mutex mutex_;
    std::vector<Entry> entries_;
};
