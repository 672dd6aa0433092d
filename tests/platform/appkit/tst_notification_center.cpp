/*
 * Tests NSNotificationCenter::defaultCenter(). It delivers a post synchronously on the posting
 * thread and matches observers by name and optional sender. It skips observers that were destroyed
 * or removed, and blocks removeObserver while that observer's call is running. An observer may
 * post and remove itself from inside its own call. Every test registers under a fresh uniqueName,
 * so registrations from other tests on the shared center never match.
 */
#include "appkit/notification_center.h"

#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

// Adds a process-wide counter, giving names such as "status.1" and "status.2", so no two calls
// return the same name.
std::string uniqueName(const char *base)
{
    static std::atomic<int> n{0};
    return std::string(base) + "." + std::to_string(++n);
}

// Records each call and its thread under mutex, because posts arrive from several threads at once;
// onCall runs with the mutex still held.
class Observer : public QObject {
public:
    void notified()
    {
        std::lock_guard lock(mutex);
        ++calls;
        threads.push_back(std::this_thread::get_id());
        if (onCall)
            onCall();
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    // Guards calls and threads; tests also lock it directly before reading threads.
    std::mutex mutex;
    int calls = 0;
    std::vector<std::thread::id> threads;
    std::function<void()> onCall;
};

// Counts outside the object, so a call after destruction is seen.
class CountingObserver : public QObject {
public:
    void notified() { ++calls; }
    static inline std::atomic<int> calls{0};
};

}  // namespace

class TestNotificationCenter : public QObject {
    Q_OBJECT
private slots:
    void postFromWorkerThreadsRunsOnThePostingThread()
    {
        Observer observer;
        const std::string name = uniqueName("status");
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &Observer::notified, name);

        std::vector<std::thread::id> posters;
        // One entry per worker: whether its own id was already recorded when its post returned.
        std::vector<bool> calledBeforePostReturned;
        std::mutex m;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                NSNotificationCenter::defaultCenter()->postNotificationName(name);
                // Synchronous: this thread's call has happened when the post returns.
                std::lock_guard lock(m);
                posters.push_back(std::this_thread::get_id());
                // Taken while holding m; notified() never takes m, so this nesting cannot deadlock
                // with a concurrent delivery.
                std::lock_guard olock(observer.mutex);
                calledBeforePostReturned.push_back(
                    std::find(observer.threads.begin(), observer.threads.end(), std::this_thread::get_id()) !=
                    observer.threads.end());
            });
        }
        for (auto &t : threads)
            t.join();

        QCOMPARE(observer.callCount(), 4);
        // Each of the four posters appears exactly once, so every call ran on the thread that
        // posted it.
        for (std::thread::id id : posters)
            QVERIFY(std::count(observer.threads.begin(), observer.threads.end(), id) == 1);
        QVERIFY(std::all_of(calledBeforePostReturned.begin(), calledBeforePostReturned.end(),
                            [](bool b) { return b; }));
        NSNotificationCenter::defaultCenter()->removeObserver(&observer);
    }

    void matchesByNameAndSender()
    {
        Observer any, filtered;
        int sender = 0, otherSender = 0;
        const std::string name = uniqueName("status");
        NSNotificationCenter::defaultCenter()->addObserver(&any, &Observer::notified, name);
        NSNotificationCenter::defaultCenter()->addObserver(&filtered, &Observer::notified, name, &sender);

        // Only any gets the unsenderd post and the otherSender post; both get the post from
        // sender; the "x" name reaches neither: any 3, filtered 1.
        NSNotificationCenter::defaultCenter()->postNotificationName(name + "x");
        NSNotificationCenter::defaultCenter()->postNotificationName(name, &otherSender);
        NSNotificationCenter::defaultCenter()->postNotificationName(name, &sender);
        NSNotificationCenter::defaultCenter()->postNotificationName(name);

        QCOMPARE(any.callCount(), 3);
        QCOMPARE(filtered.callCount(), 1);
        NSNotificationCenter::defaultCenter()->removeObserver(&any);
        NSNotificationCenter::defaultCenter()->removeObserver(&filtered);
    }

    void destroyedObserverIsNeverCalled()
    {
        const std::string name = uniqueName("status");
        auto observer = std::make_unique<CountingObserver>();
        NSNotificationCenter::defaultCenter()->addObserver(observer.get(), &CountingObserver::notified, name);
        std::thread([&] { NSNotificationCenter::defaultCenter()->postNotificationName(name); }).join();
        QCOMPARE(CountingObserver::calls.load(), 1);

        // No removeObserver before destruction; the count must stay 1 after the next post.
        observer.reset();
        std::thread([&] { NSNotificationCenter::defaultCenter()->postNotificationName(name); }).join();
        QCOMPARE(CountingObserver::calls.load(), 1);
    }

    void removedObserverIsNeverCalled()
    {
        const std::string name = uniqueName("status");
        Observer observer;
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &Observer::notified, name);
        // Removed before any post, so even the first post must reach nothing.
        NSNotificationCenter::defaultCenter()->removeObserver(&observer);
        std::thread([&] { NSNotificationCenter::defaultCenter()->postNotificationName(name); }).join();
        QCOMPARE(observer.callCount(), 0);
    }

    void removeWaitsForACallInProgress()
    {
        const std::string name = uniqueName("status");
        Observer observer;
        // entered tells the test the poster is inside the call; release keeps it there until the
        // test lets go.
        std::binary_semaphore entered{0}, release{0};
        std::atomic<bool> removeReturned{false};
        // Starts true so the final check fails if onCall never ran.
        bool removeReturnedDuringCall = true;
        observer.onCall = [&] {
            entered.release();
            release.acquire();
            // Read as the call ends; the remover must still be blocked at this point.
            removeReturnedDuringCall = removeReturned.load();
        };
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &Observer::notified, name);

        std::thread poster([&] { NSNotificationCenter::defaultCenter()->postNotificationName(name); });
        // Waits until the poster is inside notified(), so removal starts while a call is in
        // progress.
        entered.acquire();
        std::mutex m;
        std::condition_variable cv;
        std::thread remover([&] {
            NSNotificationCenter::defaultCenter()->removeObserver(&observer);
            // Sets the flag under m before notifying, so the waiting test cannot miss the wake-up.
            std::lock_guard lock(m);
            removeReturned = true;
            cv.notify_all();
        });
        bool returnedEarly;
        {
            // Removal must still be blocked while the observer runs.
            std::unique_lock lock(m);
            // Gives the remover 100 ms; a removal that did not wait would set the flag in that
            // time and wait_for would return true.
            returnedEarly =
                cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return removeReturned.load(); });
        }
        // Lets the call finish; only then can removeObserver return and the remover set the flag.
        release.release();
        poster.join();
        remover.join();
        QVERIFY(!returnedEarly);
        QVERIFY(!removeReturnedDuringCall);
        // Removal did return once the call ended, so it was blocked rather than stuck.
        QVERIFY(removeReturned.load());
    }

    void observerMayPostAndRemoveFromItsOwnCall()
    {
        const std::string name = uniqueName("status");
        const std::string second = uniqueName("second");
        Observer observer, chained;
        NSNotificationCenter::defaultCenter()->addObserver(&chained, &Observer::notified, second);
        // Runs inside the center's delivery: a nested post, then removal of the observer being
        // called.
        observer.onCall = [&] {
            NSNotificationCenter::defaultCenter()->postNotificationName(second);
            NSNotificationCenter::defaultCenter()->removeObserver(&observer);
        };
        NSNotificationCenter::defaultCenter()->addObserver(&observer, &Observer::notified, name);

        NSNotificationCenter::defaultCenter()->postNotificationName(name);
        // Finds the observer already removed, so the counts stay at one each.
        NSNotificationCenter::defaultCenter()->postNotificationName(name);

        QCOMPARE(observer.callCount(), 1);
        QCOMPARE(chained.callCount(), 1);
        NSNotificationCenter::defaultCenter()->removeObserver(&chained);
    }
};

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notification_center.moc"
