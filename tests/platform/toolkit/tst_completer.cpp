// One-shot results that coroutines wait for.

#include "async_testing/await_task.h"
#include "toolkit/async.h"

#include <QtTest>

namespace {

// *resumed is set only after co_await returns, so the flag tells whether the body got past the
// wait. The completer is taken by value; the tests expect a completion through the caller's object
// to reach this copy.
QCoro::Task<int> waitFor(Completer<int> completer, bool *resumed)
{
    const int value = co_await completer.future();
    *resumed = true;
    co_return value;
}

}  // namespace

class TestCompleter : public QObject {
    Q_OBJECT

private slots:
    void aWaiterResumesFromTheEventLoopNotInsideComplete()
    {
        Completer<int> completer;
        bool resumed = false;
        // QCoro tasks start eagerly, so waitFor runs up to its co_await before this line returns.
        QCoro::Task<int> task = waitFor(completer, &resumed);
        QVERIFY(completer.complete(7));
        // complete returns true for the first outcome, but the waiter has not run yet. It resumes
        // only when awaitTask spins the event loop.
        QVERIFY(!resumed);
        QCOMPARE(awaitTask(std::move(task)), 7);
        QVERIFY(resumed);
    }

    void waitingAfterCompletionDoesNotSuspend()
    {
        Completer<int> completer;
        completer.complete(3);
        bool resumed = false;
        QCoro::Task<int> task = waitFor(completer, &resumed);
        // The future was already completed, so co_await does not suspend and the whole body ran
        // inside the waitFor call.
        QVERIFY(resumed);
        QCOMPARE(awaitTask(std::move(task)), 3);
    }

    void theFirstOutcomeStands()
    {
        Completer<int> completer;
        bool resumed = false;
        QCoro::Task<int> task = waitFor(completer, &resumed);
        QVERIFY(completer.complete(1));
        // Later outcomes return false and do not replace the stored value: the task still yields
        // 1.
        QVERIFY(!completer.complete(2));
        QVERIFY(!completer.completeError(std::make_exception_ptr(Exception("late"))));
        QCOMPARE(awaitTask(std::move(task)), 1);
    }

    void anErrorIsRethrownToEveryWaiter()
    {
        Completer<int> completer;
        bool firstResumed = false, secondResumed = false;
        QCoro::Task<int> first = waitFor(completer, &firstResumed);
        QCoro::Task<int> second = waitFor(completer, &secondResumed);
        completer.completeError(std::make_exception_ptr(Exception("failed")));
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(std::move(first)));
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(std::move(second)));
        // Both flags stay false because the exception left each coroutine at its co_await, before
        // the flag was set.
        QVERIFY(!firstResumed && !secondResumed);
    }
};

QTEST_GUILESS_MAIN(TestCompleter)
#include "tst_completer.moc"
