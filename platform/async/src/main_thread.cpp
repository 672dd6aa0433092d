#include "async/main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define BF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BF_TSAN 1
#endif
#endif

#ifdef BF_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace {

// Qt's event queue is not built with ThreadSanitizer, so it cannot see that
// posting a task happens before the main thread takes posted events; these say
// so for it. One address, as Qt has one lock for the queue.
[[maybe_unused]] char queueLock;

void handOver()
{
#ifdef BF_TSAN
    __tsan_release(&queueLock);
#endif
}

void takeOver()
{
#ifdef BF_TSAN
    __tsan_acquire(&queueLock);
#endif
}

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
public:
    explicit TaskEvent(std::function<void()> task)
        : QEvent(kTaskEvent)
        , task_(std::move(task))
    {
    }
    // Also deleted by Qt, unrun, when the application goes before the event.
    ~TaskEvent() override { takeOver(); }

    void run()
    {
        std::function<void()> task = std::move(task_);
        task();
    }

private:
    std::function<void()> task_;
};

class TaskRunner final : public QObject {
protected:
    bool event(QEvent *event) override
    {
        takeOver();
        if (event->type() != kTaskEvent)
            return QObject::event(event);
        static_cast<TaskEvent *>(event)->run();
        return true;
    }
};

// One runner per application, living on its main thread.
QObject *runnerFor(QCoreApplication *app)
{
    static std::mutex mutex;
    static QPointer<QCoreApplication> owner;
    static QPointer<TaskRunner> runner;
    std::lock_guard lock(mutex);
    if (owner != app || !runner) {
        auto *made = new TaskRunner;
        made->moveToThread(app->thread());
        QObject::connect(
            app, &QObject::destroyed, made, [made] { delete made; }, Qt::DirectConnection);
        owner = app;
        runner = made;
    }
    return runner;
}

}  // namespace

bool postToMainThread(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    auto *event = new TaskEvent(std::move(task));
    handOver();
    QCoreApplication::postEvent(runnerFor(app), event);
    return true;
}
