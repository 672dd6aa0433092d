#include "program_end.h"

#include "termination_signals.h"

#include "appkit/application.h"
#include "network_extension/ne_vpn_manager.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void finishTunnelStop(std::chrono::milliseconds patience)
{
    NEVPNConnection *connection = NEVPNManager::sharedManager()->connection();
    if (!connection->isStopping())
        return;
    // The status comes from the backend's threads; a short poll on the loop
    // keeps the main thread free and the wait bounded.
    const QDeadlineTimer deadline(patience);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!connection->isStopping() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(10);
    loop.exec();
}

int runProgram(int argc, char *argv[])
{
    const TerminationSignals termination([] { NSApp->terminate(); });
    const int status = NSApplicationMain(argc, argv);
    finishTunnelStop();
    return status;
}
