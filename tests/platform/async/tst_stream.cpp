/*
 * Exercises StreamController and the Stream it hands out. listen returns a StreamSubscription;
 * add, addError and close deliver to the current listeners; cancel removes one. The controller's
 * two optional callbacks run when the listener count goes from zero to one and back to zero, not
 * once per listener. map builds a derived broadcast stream whose function runs once per listener
 * and event, turns its own throws into errors, and passes listen, cancel, errors and the end
 * through. ReportCollector gathers errors that reach no error handler or that come from a throwing
 * handler.
 */
#include "async/stream.h"
#include "async_testing/report_collector.h"

#include <QtTest>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

}  // namespace

class TestStream : public QObject {
    Q_OBJECT
private slots:
    void listenAndCancelAreCountedOverListeners()
    {
        int listens = 0, cancels = 0;
        // The first callback counts starts and the second counts stops; both are shared by every
        // listener of this controller.
        StreamController<int> controller([&] { ++listens; }, [&] { ++cancels; });
        auto stream = controller.stream();
        QVERIFY(!controller.hasListener());

        auto a = stream.listen([](int) {});
        QCOMPARE(listens, 1);
        auto b = stream.listen([](int) {});
        auto c = stream.listen([](int) {});
        // Later listeners do not run the start callback again; only a listener that arrives while
        // none is present does.
        QCOMPARE(listens, 1);

        b.cancel();
        // Cancelling an already cancelled subscription must not count as a second listener
        // leaving.
        b.cancel();  // idempotent
        a.cancel();
        QCOMPARE(cancels, 0);
        QVERIFY(controller.hasListener());
        c.cancel();
        // Only the last listener leaving runs the cancel callback.
        QCOMPARE(cancels, 1);
        QVERIFY(!controller.hasListener());
        QVERIFY(a.isCanceled() && b.isCanceled() && c.isCanceled());

        // A new first listener starts the stream again.
        auto d = stream.listen([](int) {});
        QCOMPARE(listens, 2);
        d.cancel();
        QCOMPARE(cancels, 2);
    }

    void eventsReachEveryCurrentListener()
    {
        StreamController<std::string> controller;
        Strings a, b;
        auto subA = controller.stream().listen([&](const std::string &s) { a.push_back(s); });
        controller.add("one");
        // A listener added after an event sees only later events, and a cancelled one sees nothing
        // after cancelling.
        auto subB = controller.stream().listen([&](const std::string &s) { b.push_back(s); });
        controller.add("two");
        subA.cancel();
        controller.add("three");
        QCOMPARE(a, (Strings{"one", "two"}));
        QCOMPARE(b, (Strings{"two", "three"}));
    }

    void mapRunsOncePerListenerAndEvent()
    {
        StreamController<int> controller;
        int calls = 0;
        auto mapped = controller.stream().map([&](const int &v) {
            ++calls;
            return std::to_string(v * 2);
        });
        QVERIFY(mapped.isBroadcast());
        Strings a, b;
        auto subA = mapped.listen([&](const std::string &s) { a.push_back(s); });
        controller.add(1);
        QCOMPARE(calls, 1);
        auto subB = mapped.listen([&](const std::string &s) { b.push_back(s); });
        controller.add(2);
        // With two listeners the function runs once for each of them on the one event, so calls
        // goes from 1 to 1 + 2 = 3.
        QCOMPARE(calls, 3);
        QCOMPARE(a, (Strings{"2", "4"}));
        QCOMPARE(b, (Strings{"4"}));
    }

    void mapPassesListenCancelErrorsAndEndThrough()
    {
        int listens = 0, cancels = 0;
        StreamController<int> controller([&] { ++listens; }, [&] { ++cancels; });
        auto mapped = controller.stream().map([](const int &v) { return v + 1; });
        std::vector<int> values;
        Strings errors;
        bool done = false;
        auto sub = mapped.listen([&](const int &v) { values.push_back(v); },
                                 [&](std::exception_ptr e) { errors.push_back(errorText(e)); },
                                 [&] { done = true; });
        // Listening to the mapped stream makes the controller see a listener.
        QCOMPARE(listens, 1);
        controller.add(1);
        controller.addError(std::make_exception_ptr(Exception("bad")));
        controller.close();
        QCOMPARE(values, std::vector<int>{2});
        QCOMPARE(errors, Strings{"Exception: bad"});
        QVERIFY(done);
        // Closing ends the subscription, so the controller's cancel callback runs once.
        QCOMPARE(cancels, 1);
    }

    void mapFunctionThrowingBecomesAnError()
    {
        StreamController<int> controller;
        auto mapped = controller.stream().map([](const int &v) {
            if (v < 0)
                throw std::invalid_argument("negative");
            return v;
        });
        std::vector<int> values;
        Strings errors;
        auto sub = mapped.listen([&](const int &v) { values.push_back(v); },
                                 [&](std::exception_ptr e) { errors.push_back(errorText(e)); });
        controller.add(-1);
        controller.add(5);
        // The throw for -1 reaches the error handler as its what() text, and the next value, 5,
        // still passes through.
        QCOMPARE(errors, Strings{"negative"});
        QCOMPARE(values, std::vector<int>{5});
    }

    // Without an error handler the error is reported, and the subscription goes on.
    void unhandledErrorIsReportedAndSubscriptionKept()
    {
        ReportCollector reports;
        StreamController<int> controller;
        std::vector<int> values;
        auto sub = controller.stream().map([](const int &v) { return v; }).listen([&](const int &v) {
            values.push_back(v);
        });
        controller.add(1);
        controller.addError(std::make_exception_ptr(Exception("status went wrong")));
        controller.add(2);
        // The error has no handler, so it goes to the reported errors while value 2 is still
        // delivered.
        QCOMPARE(reports.texts, Strings{"Exception: status went wrong"});
        QCOMPARE(values, (std::vector<int>{1, 2}));
        QVERIFY(!sub.isCanceled());
    }

    void throwingHandlerIsReportedAndOthersStillServed()
    {
        ReportCollector reports;
        StreamController<int> controller;
        int seen = 0;
        auto a = controller.stream().listen([](int) { throw std::runtime_error("handler broke"); });
        auto b = controller.stream().listen([&](int) { ++seen; });
        controller.add(1);
        // One listener's throw is reported and does not stop delivery to the next listener.
        QCOMPARE(reports.texts, Strings{"handler broke"});
        QCOMPARE(seen, 1);
    }

    void closeEndsEveryListenerAndLaterOnes()
    {
        int cancels = 0;
        StreamController<int> controller({}, [&] { ++cancels; });
        int doneA = 0, doneB = 0, doneLate = 0;
        auto a = controller.stream().listen([](int) {}, {}, [&] { ++doneA; });
        auto b = controller.stream().listen([](int) {}, {}, [&] { ++doneB; });
        controller.close();
        // A second close is ignored, so each done callback runs once and the cancel callback once.
        controller.close();
        QVERIFY(controller.isClosed());
        QCOMPARE(doneA, 1);
        QCOMPARE(doneB, 1);
        QCOMPARE(cancels, 1);
        QVERIFY(!controller.hasListener());

        int data = 0;
        auto late = controller.stream().listen([&](int) { ++data; }, {}, [&] { ++doneLate; });
        // A listener on a closed stream is told done at once and gets no data afterwards.
        QCOMPARE(doneLate, 1);
        controller.add(3);
        QCOMPARE(data, 0);
        // Cancelling after the end changes nothing.
        a.cancel();
        late.cancel();
        QCOMPARE(cancels, 1);
    }

    void cancelFromInsideAHandler()
    {
        StreamController<int> controller;
        std::vector<int> a, b;
        StreamSubscription subB;
        auto subA = controller.stream().listen([&](int v) {
            a.push_back(v);
            // Cancelling b during delivery means b gets neither the event in progress nor any
            // later one.
            subB.cancel();
        });
        subB = controller.stream().listen([&](int v) { b.push_back(v); });
        controller.add(1);
        controller.add(2);
        QCOMPARE(a, (std::vector<int>{1, 2}));
        QVERIFY(b.empty());
    }

    void listenerAddedInsideAHandlerGetsOnlyLaterEvents()
    {
        StreamController<int> controller;
        std::vector<int> late;
        StreamSubscription lateSub;
        auto first = controller.stream().listen([&](int) {
            if (lateSub.isCanceled())
                lateSub = controller.stream().listen([&](int v) { late.push_back(v); });
        });
        controller.add(1);
        controller.add(2);
        // The listener added while 1 was being delivered misses 1 and gets 2. A default
        // StreamSubscription reports cancelled, so the check adds the listener on the first event
        // only.
        QCOMPARE(late, std::vector<int>{2});
    }

    void streamOutlivesItsController()
    {
        Stream<int> stream;
        // A default Stream has no controller; listening to it ends at once with done.
        QVERIFY(!stream.isValid());
        bool emptyDone = false;
        stream.listen([](int) {}, {}, [&] { emptyDone = true; });
        QVERIFY(emptyDone);

        StreamSubscription sub;
        {
            StreamController<int> controller;
            stream = controller.stream();
            sub = stream.listen([](int) {});
        }
        // The stream and subscription stay usable after the controller is destroyed, and
        // cancelling afterwards must still work.
        QVERIFY(stream.isValid());
        sub.cancel();
    }
};

QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
