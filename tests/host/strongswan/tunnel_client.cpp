// A client of the real tunnel for the host's end-to-end test, in a process of
// its own so that the test can kill it: the host's window and channels, the
// strongSwan backend and the program's handling of termination signals and of
// its end. It connects, says "connected" on standard output and runs until a
// signal ends it.
//
//   tunnel_client SOCKET CA SERVER USER   (the password is the fixture's)

#include "bridge_fixture.h"
#include "program_end.h"
#include "termination_signals.h"
#include "tunnel_fixture.h"

#include "network_extension_testing/ne_testing.h"
#include "vici/strongswan_backend.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fputs("usage: tunnel_client SOCKET CA SERVER USER\n", stderr);
        return 2;
    }
    BridgeFixture bridge;
    bridge.setUp();
    StrongSwanSettings settings;
    settings.socketPath = argv[1];
    settings.extraCaFiles = {argv[2]};
    NEVPNTesting::setBackend(makeStrongSwanBackend(settings));
    bridge.listen(kStatusChannel);
    bridge.listen(kLogChannel);
    const EncodableValue arguments = EncodableMap{{"server", std::string(argv[3])},
                                                  {"username", std::string(argv[4])},
                                                  {"password", TunnelFixture::password}};
    if (bridge.invoke("startVpn", arguments) != "connecting")
        return 1;
    const QDeadlineTimer deadline(20000);
    while (!bridge.takeEvents().contains("status: connected")) {
        if (deadline.hasExpired())
            return 1;
    }
    TerminationSignals termination([] { QCoreApplication::quit(); });
    std::fputs("connected\n", stdout);
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    finishTunnelStop();
    bridge.tearDown();
    return status;
}
