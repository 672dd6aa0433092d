#pragma once
// Ends the program on SIGTERM, SIGINT and SIGHUP (the session ending,
// `systemctl stop`, Ctrl-C) as an Exit from the close prompt does: an active
// tunnel is stopped, then the program ends. No prompt is shown.

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Main thread, once a Qt application exists; one at a time. `quit` ends
    // the program: it runs once the tunnel is down, or after `patience`.
    explicit TerminationSignals(std::function<void()> quit,
                                std::chrono::milliseconds patience = std::chrono::seconds(5),
                                QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    void onSignal();
    void quitWhenDown();

    std::function<void()> quit_;
    std::chrono::milliseconds patience_;
    int fds_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
    QTimer *poll_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool ending_ = false;
};
