#pragma once
// Ends the program on SIGTERM, SIGINT and SIGHUP (the session ending,
// `systemctl stop`, Ctrl-C) as an Exit from the close prompt does: an active
// tunnel is stopped, then the program ends (finishTunnelStop sees the stop
// through). No prompt is shown.

#include <QObject>

#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Main thread, once a Qt application exists; one at a time. `quit` ends
    // the main loop, right after the stop was asked for; it runs once.
    explicit TerminationSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    void onSignal();

    std::function<void()> quit_;
    int fds_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
};
