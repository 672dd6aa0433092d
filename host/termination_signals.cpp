#include "termination_signals.h"

#include "async/print.h"
#include "network_extension/ne_vpn_manager.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's end of the self-pipe; set before the handlers are installed.
volatile sig_atomic_t signalWriteFd = -1;

// Only async-signal-safe calls: the event loop does the rest.
extern "C" void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    const int fd = signalWriteFd;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool isActive(NEVPNStatus status)
{
    return status == NEVPNStatusConnecting || status == NEVPNStatusConnected ||
           status == NEVPNStatusReasserting || status == NEVPNStatusDisconnecting;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , quit_(std::move(quit))
{
    // Non-blocking: a burst of signals fills the buffer instead of stalling
    // the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        printToStandardError(std::string("Brightfern: termination signals are not handled: ") +
                             std::error_code(errno, std::system_category()).message());
        return;
    }
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onSignal);

    signalWriteFd = fds_[0];
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
    signalWriteFd = -1;
    for (const int fd : fds_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignals::onSignal()
{
    char buffer[64];
    while (::read(fds_[1], buffer, sizeof buffer) > 0) {
    }
    auto quit = std::exchange(quit_, nullptr);
    if (!quit)
        return;
    // As the close prompt's Exit: stop what runs, then end. The stop never
    // waits for the tunnel's service; the program's end sees it through.
    NEVPNConnection *connection = NEVPNManager::sharedManager()->connection();
    if (isActive(connection->status()))
        connection->stopVPNTunnel();
    quit();
}
