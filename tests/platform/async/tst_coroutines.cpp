#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "async_testing/report_collector.h"

#include <QtTest>

#include <coroutine>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opened by hand, so a coroutine suspends exactly where the test wants it to.
// `co_await gate.wait()`: QCoro copies an awaitable given by reference, so the
// awaiter only points at the gate.
class Gate {
public:
    struct Awaiter {
        Gate *gate;
        bool await_ready() const noexcept { return gate->open_; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    void open()
    {
        open_ = true;
        auto waiting = std::move(waiting_);
        for (auto handle : waiting)
            handle.resume();
    }
    // Opens from the event loop, after the caller has started waiting.
    void openLater()
    {
        QTimer::singleShot(0, [this] { open(); });
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

// Counts its own destruction, to see when a coroutine frame goes away.
struct FrameProbe {
    int *destroyed;
    ~FrameProbe() { ++*destroyed; }
};

QCoro::Task<int> valueAfter(Gate &gate, int value)
{
    co_await gate.wait();
    co_return value;
}

QCoro::Task<> failAfter(Gate &gate, std::string message, int *destroyed)
{
    FrameProbe probe{destroyed};
    co_await gate.wait();
    throw Exception(std::move(message));
}

QCoro::Task<int> failAtOnce()
{
    throw std::runtime_error("at once");
    co_return 0;
}

QCoro::Task<> finishAfter(Gate &gate, int *destroyed, bool *finished)
{
    FrameProbe probe{destroyed};
    co_await gate.wait();
    *finished = true;
}

}  // namespace

class TestCoroutines : public QObject {
    Q_OBJECT
private slots:
    void startWithoutWaitingReportsALaterException()
    {
        ReportCollector reports;
        Gate gate;
        int destroyed = 0;
        startWithoutWaiting(failAfter(gate, "Failed to stop VPN: x", &destroyed));
        // Still running: the frame is alive and nothing is reported yet.
        QCOMPARE(destroyed, 0);
        QVERIFY(reports.texts.empty());
        gate.open();
        QCOMPARE(reports.texts, std::vector<std::string>{"Exception: Failed to stop VPN: x"});
        QCOMPARE(destroyed, 1);
    }

    void startWithoutWaitingReportsAnImmediateException()
    {
        ReportCollector reports;
        startWithoutWaiting(failAtOnce());
        QCOMPARE(reports.texts, std::vector<std::string>{"at once"});
    }

    void startWithoutWaitingFreesAFinishedFrame()
    {
        ReportCollector reports;
        Gate gate;
        int destroyed = 0;
        bool finished = false;
        startWithoutWaiting(finishAfter(gate, &destroyed, &finished));
        QVERIFY(!finished);
        QCOMPARE(destroyed, 0);
        gate.open();
        QVERIFY(finished);
        QCOMPARE(destroyed, 1);
        QVERIFY(reports.texts.empty());
    }

    void startWithoutWaitingTakesValueTasks()
    {
        ReportCollector reports;
        Gate gate;
        startWithoutWaiting(valueAfter(gate, 3));
        gate.open();
        QVERIFY(reports.texts.empty());
    }

    void awaitTaskGivesTheValue()
    {
        Gate gate;
        gate.openLater();
        QCOMPARE(awaitTask(valueAfter(gate, 7)), 7);
    }

    void awaitTaskGivesAValueThatIsAlreadyThere()
    {
        Gate gate;
        gate.open();
        QCOMPARE(awaitTask(valueAfter(gate, 8)), 8);
    }

    void awaitTaskRethrows()
    {
        Gate gate;
        int destroyed = 0;
        gate.openLater();
        try {
            awaitTask(failAfter(gate, "nope", &destroyed));
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), std::string("nope"));
        }
        QCOMPARE(destroyed, 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(failAtOnce()));
    }

    void awaitTaskTimesOut()
    {
        Gate gate;
        int destroyed = 0;
        bool finished = false;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(finishAfter(gate, &destroyed, &finished),
                                                               std::chrono::milliseconds(50)));
        // The task finishing after the time-out touches nothing that is gone.
        gate.open();
        QVERIFY(finished);
        QCOMPARE(destroyed, 1);
    }

    // An await inside a task that itself waits in a nested loop.
    void awaitTaskNests()
    {
        Gate outer, inner;
        auto task = [](Gate &outer, Gate &inner) -> QCoro::Task<int> {
            co_await outer.wait();
            inner.openLater();
            co_return awaitTask(valueAfter(inner, 5)) + 1;
        };
        outer.openLater();
        QCOMPARE(awaitTask(task(outer, inner)), 6);
    }
};

QTEST_GUILESS_MAIN(TestCoroutines)
#include "tst_coroutines.moc"
