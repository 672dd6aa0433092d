#pragma once
// The real-tunnel test bed of fixture/tunnel-fixture for tests and benchmarks:
// a strongSwan responder and the client's charon in network namespaces of
// their own. Needs root and /dev/net/tun.

#include "vici/strongswan_backend.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

class TunnelFixture {
public:
    // Why this machine cannot run it, or an empty text.
    static QString missingPrerequisite();
    // What a test program that cannot run exits with (CTest SKIP_RETURN_CODE).
    static constexpr int skipReturnCode = 77;
    // The fixture user's password, a constant of the fixture.
    static const std::string password;

    TunnelFixture();
    ~TunnelFixture();

    // Builds the test bed; a failure is printed with the script's output. It
    // takes itself down should this process die first.
    bool up();
    bool down();

    QString value(const char *key) const { return env_.value(key); }
    std::string clientSocket() const { return value("FIXTURE_CLIENT_SOCKET").toStdString(); }
    std::string serverSocket() const { return value("FIXTURE_SERVER_SOCKET").toStdString(); }

    // The backend's settings for the client's charon: the system's CAs and,
    // when asked, the test CA that signed the server.
    StrongSwanSettings settings(bool trustTestCa = true) const;
    // The fixture's user on vpn1.test.
    VpnTunnelConfiguration configuration() const;

    // Pings the address behind the server from the client's namespace:
    // reachable only through the tunnel.
    bool pingInner() const;
    // How many IKE SAs the client's charon holds.
    int activeSas() const;
    // The client's charon, for signals (SIGSTOP makes a stalled charon).
    qint64 clientCharonPid() const;
    // Takes the server's end of the link down (a dead server) or up again.
    bool setServerLinkUp(bool up) const;

private:
    bool run(const QString &action);

    QTemporaryDir dir_;
    QMap<QString, QString> env_;
    bool up_ = false;
};
