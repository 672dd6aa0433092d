/*
 * Tests dispatch_async_main, which queues closures to run later on the main thread. One test posts
 * 2000 closures from four worker threads and checks that every closure ran on the main thread and
 * that each poster's closures kept their order. The other test posts from the main thread,
 * including once from inside a running closure.
 */
#include "appkit/dispatch.h"

#include <QTest>
#include <QThread>

#include <thread>
#include <vector>

class TestMainQueue : public QObject {
    Q_OBJECT
private slots:
    void tasksRunOnTheMainThreadInPostingOrder()
    {
        constexpr int kThreads = 4;
        constexpr int kTasks = 500;
        // Touched only by the tasks, which all run on the main thread.
        std::vector<std::pair<int, int>> ran;
        bool allOnMainThread = true;
        QThread *mainThread = QThread::currentThread();

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kTasks; ++i) {
                    dispatch_async_main([&, t, i] {
                        allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
                        ran.emplace_back(t, i);
                    });
                }
            });
        }
        for (auto &th : threads)
            th.join();
        // Polls while processing main-thread events until all 4 × 500 = 2000 closures have run.
        QTRY_COMPARE(ran.size(), std::size_t(kThreads * kTasks));

        QVERIFY(allOnMainThread);
        std::vector<int> next(kThreads, 0);
        // Order is checked per poster only: threads may interleave, so (2,0),(0,0),(2,1) passes,
        // but each thread's i must go 0, 1, 2, and so on.
        for (auto [t, i] : ran) {
            QCOMPARE(i, next[t]);
            ++next[t];
        }
    }

    void aTaskPostedFromTheMainThreadRunsLaterInOrder()
    {
        std::vector<int> ran;
        dispatch_async_main([&] {
            ran.push_back(1);
            // Posted from inside a task: still after the ones already queued.
            dispatch_async_main([&] { ran.push_back(3); });
        });
        dispatch_async_main([&] { ran.push_back(2); });
        // Posting from the main thread does not run anything inline; nothing runs until events are
        // processed.
        QVERIFY(ran.empty());
        QTRY_COMPARE(ran.size(), std::size_t(3));
        // 3 lands after 2, so a closure posted from inside another joins the back of the queue.
        QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
    }
};

QTEST_GUILESS_MAIN(TestMainQueue)
#include "tst_main_queue.moc"
