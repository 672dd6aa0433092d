// State holders: lazy creation, notification on every replacement, disposal.

#include "toolkit/async.h"
#include "toolkit/provider.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

// No equality on purpose: replacements are never compared.
struct Counter {
    // Starts at 0, the value every freshly made CounterNotifier reports.
    int value = 0;
};

// Shared log and creation counters; init resets all of them before each test.
std::vector<std::string> events;
int counterCreations = 0;
int doublerCreations = 0;
int failingCreations = 0;

// Each mutator replaces state with a new Counter, so listeners are told every time, even when the
// value is equal.
class CounterNotifier : public StateNotifier<Counter> {
public:
    explicit CounterNotifier(std::string name)
        : StateNotifier(Counter{})
        , name_(std::move(name))
    {
    }

    void set(int value) { state = Counter{value}; }
    // Reads the old value through state-> and then stores a new Counter built from it.
    void increment() { state = Counter{state->value + 1}; }
    int current() const { return state.get().value; }

    // Logs before calling the base dispose, which makes the disposal order visible to the tests.
    void dispose() override
    {
        events.push_back("dispose " + name_);
        StateNotifier::dispose();
    }

    // Waits on the gate and then adds the completed value. keepAlive holds this object across the
    // co_await. If the container is disposed meanwhile, the assignment after resuming is expected
    // to fail with the "after dispose" StateError, as aWaitingMethodOutlivesItsScopeSafely checks.
    QCoro::Task<> incrementLater(Completer<int> *gate)
    {
        auto self = keepAlive(this);
        const int by = co_await gate->future();
        state = Counter{state->value + by};
    }

private:
    std::string name_;
};

// Forgets to call the base's dispose.
class CarelessNotifier : public StateNotifier<Counter> {
public:
    CarelessNotifier()
        : StateNotifier(Counter{})
    {
    }
    // Only logs. The test still expects listeners to be gone and set to throw after the container
    // is disposed.
    void dispose() override { events.push_back("dispose careless"); }
    void set(int value) { state = Counter{value}; }
};

const StateNotifierProvider<CounterNotifier, Counter> counterProvider{[](Ref &) {
    // Counts and logs each run, so tests can tell lazy creation apart from repeated creation.
    ++counterCreations;
    events.push_back("create counter");
    return std::make_unique<CounterNotifier>("counter");
}};

// Reads counterProvider while it is made, so counter is made first.
const StateNotifierProvider<CounterNotifier, Counter> doublerProvider{[](Ref &ref) {
    ++doublerCreations;
    // Nested read during creation: counter is created and logged before doubler logs. With counter
    // at 0 doubler starts at 0; with the override that sets 7 it starts at 14.
    const int start = ref.read(counterProvider).value;
    events.push_back("create doubler");
    auto notifier = std::make_unique<CounterNotifier>("doubler");
    notifier->set(start * 2);
    return notifier;
}};

const StateNotifierProvider<CounterNotifier, Counter> thirdProvider{
    [](Ref &) { return std::make_unique<CounterNotifier>("third"); }};

const StateNotifierProvider<CarelessNotifier, Counter> carelessProvider{
    [](Ref &) { return std::make_unique<CarelessNotifier>(); }};

const StateNotifierProvider<CounterNotifier, Counter> failingOnceProvider{[](Ref &) {
    // Throws on the first call only. The next read runs the factory again, so failingCreations
    // ends at 2.
    if (++failingCreations == 1)
        throw Exception("not yet");
    return std::make_unique<CounterNotifier>("failing");
}};

// Declared extern first so the lambda can name selfProvider. Its factory reads itself, and the
// test expects StateError rather than endless recursion.
extern const StateNotifierProvider<CounterNotifier, Counter> selfProvider;
const StateNotifierProvider<CounterNotifier, Counter> selfProvider{[](Ref &ref) {
    ref.read(selfProvider);
    return std::make_unique<CounterNotifier>("self");
}};

}  // namespace

class TestStateHolders : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        events.clear();
        counterCreations = doublerCreations = failingCreations = 0;
    }

    // Only a read creates the provider. The count goes from 0 to 1 on the first value read. Later
    // notifier reads, value reads and a listen followed by remove leave it at 1 and return the
    // same notifier.
    void createdOnFirstReadOnly()
    {
        ProviderContainer container;
        QCOMPARE(counterCreations, 0);
        QVERIFY(!container.exists(counterProvider));

        QCOMPARE(container.read(counterProvider).value, 0);
        QCOMPARE(counterCreations, 1);
        CounterNotifier &notifier = container.read(counterProvider.notifier());
        container.read(counterProvider);
        auto remove = container.listen(counterProvider, [](const Counter &) {});
        remove();
        QCOMPARE(counterCreations, 1);
        QCOMPARE(&container.read(counterProvider.notifier()), &notifier);
    }

    // Reading the notifier first also creates the provider, and set(5) is then visible through a
    // value read.
    void notifierReadFirstAlsoCreates()
    {
        ProviderContainer container;
        container.read(counterProvider.notifier()).set(5);
        QCOMPARE(counterCreations, 1);
        QCOMPARE(container.read(counterProvider).value, 5);
    }

    // The override is installed before any read, so the original factory never runs in this
    // container. A second override after the provider exists throws StateError. A separate
    // container still uses the original factory, so the count becomes 1 only there.
    void anOverrideMakesTheNotifierOfItsContainerOnly()
    {
        ProviderContainer overridden;
        overridden.overrideWith(counterProvider, [](Ref &) {
            auto notifier = std::make_unique<CounterNotifier>("override");
            notifier->set(7);
            return notifier;
        });
        QCOMPARE(overridden.read(counterProvider).value, 7);
        QCOMPARE(counterCreations, 0);
        // Providers that read it get the override too.
        QCOMPARE(overridden.read(doublerProvider).value, 14);
        QVERIFY_THROWS_EXCEPTION(StateError, overridden.overrideWith(counterProvider, [](Ref &) {
            return std::make_unique<CounterNotifier>("late");
        }));

        ProviderContainer plain;
        QCOMPARE(plain.read(counterProvider).value, 0);
        QCOMPARE(counterCreations, 1);
    }

    // Two containers hold two notifiers: setting 3 in one leaves the other at 0, and the factory
    // ran twice.
    void eachContainerHasItsOwnNotifier()
    {
        ProviderContainer first;
        ProviderContainer second;
        first.read(counterProvider.notifier()).set(3);
        QCOMPARE(second.read(counterProvider).value, 0);
        QCOMPARE(counterCreations, 2);
    }

    // Rows cover changing values, a repeated equal value and the initial value 0; each set is
    // expected to reach the listener.
    void everyReplacementNotifies_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("changes") << QList<int>{1, 2, 3};
        QTest::newRow("same value twice") << QList<int>{7, 7};
        QTest::newRow("initial value again") << QList<int>{0};
    }

    // Every set appears once in seen, in order and with duplicates kept; for example, row {7, 7}
    // yields {7, 7}.
    void everyReplacementNotifies()
    {
        QFETCH(QList<int>, values);
        ProviderContainer container;
        QList<int> seen;
        container.listen(counterProvider, [&](const Counter &c) { seen.append(c.value); });
        for (int value : values)
            container.read(counterProvider.notifier()).set(value);
        QCOMPARE(seen, values);
    }

    // Listeners run inside set, after the state is assigned, so a read from the listener already
    // sees 4.
    void listenersSeeTheNewValueSynchronously()
    {
        ProviderContainer container;
        CounterNotifier &notifier = container.read(counterProvider.notifier());
        int seenInsideSet = -1;
        container.listen(counterProvider,
                         [&](const Counter &) { seenInsideSet = container.read(counterProvider).value; });
        notifier.set(4);
        QCOMPARE(seenInsideSet, 4);
    }

    // The third argument makes listen call the listener once right away with the current value 9.
    void fireImmediately()
    {
        ProviderContainer container;
        container.read(counterProvider.notifier()).set(9);
        QList<int> seen;
        container.listen(
            counterProvider, [&](const Counter &c) { seen.append(c.value); }, true);
        QCOMPARE(seen, QList<int>{9});
    }

    // Removing twice is a no-op. One increment happens before removal, so calls ends at 1.
    void removedListenerIsNotCalled()
    {
        ProviderContainer container;
        int calls = 0;
        RemoveListener remove = container.listen(counterProvider, [&](const Counter &) { ++calls; });
        container.read(counterProvider.notifier()).increment();
        remove();
        remove();  // twice is harmless
        container.read(counterProvider.notifier()).increment();
        QCOMPARE(calls, 1);
    }

    // The first listener removes itself and the second one, then adds a new listener, all during a
    // notification. The removed second listener is skipped on that pass, and the new one is only
    // called from the next increment on.
    void listenersMayChangeTheListDuringANotification()
    {
        ProviderContainer container;
        CounterNotifier &notifier = container.read(counterProvider.notifier());
        int firstCalls = 0, secondCalls = 0, lateCalls = 0;
        RemoveListener removeSecond;
        RemoveListener removeFirst;
        removeFirst = container.listen(counterProvider, [&](const Counter &) {
            ++firstCalls;
            removeFirst();   // removes itself while it runs
            removeSecond();  // and the one after it
            container.listen(counterProvider, [&](const Counter &) { ++lateCalls; });
        });
        removeSecond = container.listen(counterProvider, [&](const Counter &) { ++secondCalls; });

        notifier.increment();
        QCOMPARE(firstCalls, 1);
        QCOMPARE(secondCalls, 0);
        QCOMPARE(lateCalls, 0);  // added during the notification: from the next one on
        notifier.increment();
        QCOMPARE(firstCalls, 1);
        QCOMPARE(lateCalls, 1);
    }

    // The throwing listener's exception goes to the handler as "Exception: ...". The following
    // listener still runs, and the state keeps the value 1.
    void aThrowingListenerIsReportedAndTheOthersStillRun()
    {
        std::vector<std::string> reported;
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        ProviderContainer container;
        int after = 0;
        container.listen(counterProvider, [](const Counter &) { throw Exception("listener broke"); });
        container.listen(counterProvider, [&](const Counter &) { ++after; });
        container.read(counterProvider.notifier()).set(1);
        setUnhandledErrorHandler(previous);

        QCOMPARE(after, 1);
        QCOMPARE(reported, std::vector<std::string>{"Exception: listener broke"});
        QCOMPARE(container.read(counterProvider).value, 1);
    }

    // Re-entrant set: while 1 is being delivered, the first listener sets 2. The last entry
    // recorded by the last listener must be 2.
    void aListenerThatReplacesTheStateSeesNoStaleValue()
    {
        ProviderContainer container;
        CounterNotifier &notifier = container.read(counterProvider.notifier());
        QList<int> seenByLast;
        container.listen(counterProvider, [&](const Counter &c) {
            if (c.value == 1)
                notifier.set(2);
        });
        container.listen(counterProvider, [&](const Counter &c) { seenByLast.append(c.value); });
        notifier.set(1);
        QCOMPARE(container.read(counterProvider).value, 2);
        QCOMPARE(seenByLast.last(), 2);
    }

    // Creating doubler creates counter on the way, and the log shows counter first.
    void createFunctionReadsOtherProviders()
    {
        ProviderContainer container;
        QCOMPARE(container.read(doublerProvider).value, 0);
        QCOMPARE(events, (std::vector<std::string>{"create counter", "create doubler"}));
        QVERIFY(container.exists(counterProvider));
    }

    // A self-dependency ends in StateError and leaves no entry behind, so exists stays false.
    void aProviderThatNeedsItselfFailsCleanly()
    {
        ProviderContainer container;
        QVERIFY_THROWS_EXCEPTION(StateError, container.read(selfProvider));
        QVERIFY(!container.exists(selfProvider));
    }

    // A throwing factory stores nothing, and the next read calls it again and succeeds.
    void aFailedCreationIsTriedAgainOnTheNextRead()
    {
        ProviderContainer container;
        QVERIFY_THROWS_EXCEPTION(Exception, container.read(failingOnceProvider));
        QVERIFY(!container.exists(failingOnceProvider));
        QCOMPARE(container.read(failingOnceProvider).value, 0);
        QCOMPARE(failingCreations, 2);
    }

    // third is created, then counter, then doubler. When the scope ends, disposal runs in reverse:
    // doubler, counter, third.
    void disposeRunsInReverseCreationOrder()
    {
        {
            ProviderContainer container;
            container.read(thirdProvider);
            container.read(doublerProvider);  // makes counter, then doubler
            events.clear();
        }
        QCOMPARE(events, (std::vector<std::string>{"dispose doubler", "dispose counter", "dispose third"}));
    }

    // keep holds the notifier object so its methods can still be called after dispose. It then
    // reports unmounted and has no listeners; read and set throw StateError, and the listener was
    // never called. A second dispose does nothing.
    void afterDisposeNothingIsReadOrReplaced()
    {
        ProviderContainer container;
        CounterNotifier &notifier = container.read(counterProvider.notifier());
        int calls = 0;
        container.listen(counterProvider, [&](const Counter &) { ++calls; });
        auto keep = notifier.weak_from_this().lock();  // keeps the object, not its life
        container.dispose();
        container.dispose();  // idempotent

        QVERIFY(container.isDisposed());
        QVERIFY(!notifier.mounted());
        QVERIFY(!notifier.hasListeners());
        QVERIFY_THROWS_EXCEPTION(StateError, container.read(counterProvider));
        QVERIFY_THROWS_EXCEPTION(StateError, notifier.set(1));
        QCOMPARE(calls, 0);
    }

    // Even when the override skips the base dispose, container disposal still strips the listeners
    // and blocks set.
    void anOverrideThatSkipsTheBaseStillLosesItsListeners()
    {
        ProviderContainer container;
        CarelessNotifier &notifier = container.read(carelessProvider.notifier());
        container.listen(carelessProvider, [](const Counter &) {});
        auto keep = notifier.weak_from_this().lock();
        container.dispose();
        QCOMPARE(events, std::vector<std::string>{"dispose careless"});
        QVERIFY(!notifier.hasListeners());
        QVERIFY_THROWS_EXCEPTION(StateError, notifier.set(1));
    }

    // The container is destroyed while incrementLater waits. Completing the gate resumes it, and
    // its failure goes to the handler; QTRY is used because the resumption is not immediate.
    void aWaitingMethodOutlivesItsScopeSafely()
    {
        std::vector<std::string> reported;
        UnhandledErrorHandler previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { reported.push_back(errorText(e)); });
        Completer<int> gate;
        auto container = std::make_unique<ProviderContainer>();
        startWithoutWaiting(container->read(counterProvider.notifier()).incrementLater(&gate));
        container.reset();  // the scope ends while the method waits
        gate.complete(1);
        QTRY_COMPARE(reported.size(), size_t(1));
        setUnhandledErrorHandler(previous);
        QCOMPARE(QString::fromStdString(reported.front()),
                 QString("Bad state: Tried to use a notifier after `dispose` was called."));
    }

    // StateError's text is "Bad state: " followed by the message.
    void stateErrorTextForm()
    {
        QCOMPARE(QString::fromStdString(StateError("x").toString()), QString("Bad state: x"));
    }
};

QTEST_MAIN(TestStateHolders)
#include "tst_state_holders.moc"
