#pragma once
// Records what the code under test prints, reports as unhandled, and publishes.

#include "toolkit/state_notifier.h"

#include <QStringList>

#include <exception>
#include <string>
#include <vector>

// Every line printed while it exists (nothing reaches standard output).
class PrintedLines {
public:
    PrintedLines();
    ~PrintedLines();
    QStringList lines;
};

// The text form of every unhandled error reported while it exists.
class UnhandledErrors {
public:
    UnhandledErrors();
    ~UnhandledErrors();
    QStringList texts;
};

// Every state value a notifier publishes from now on, in order.
template <typename S>
class StateRecorder {
public:
    explicit StateRecorder(StateNotifier<S> &notifier)
        : remove_(notifier.addListener([this](const S &value) { values.push_back(value); }, false))
    {
    }
    ~StateRecorder() { remove_(); }
    StateRecorder(const StateRecorder &) = delete;
    StateRecorder &operator=(const StateRecorder &) = delete;

    std::vector<S> values;

private:
    RemoveListener remove_;
};
