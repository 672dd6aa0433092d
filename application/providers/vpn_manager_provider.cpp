/*
 * Keeps the VPN status and log for the screens. The constructor subscribes to the manager's status
 * and log streams, and each event replaces the state with a changed copy. startVPN and stopVPN
 * call the manager and turn a thrown failure into state. Each handler and coroutine checks a
 * Lifetime watch before it touches a notifier it may have outlived.
 */
#include "providers/vpn_manager_provider.h"

#include "async/exception.h"
#include "managers/vpn_manager_mac_ikev2.h"

VpnManagerState VpnManagerState::copyWith(Changes changes) const
{
    VpnManagerState copy = *this;
    if (changes.vpnLog)
        copy.vpnLog = std::move(*changes.vpnLog);
    if (changes.vpnStatus)
        copy.vpnStatus = *changes.vpnStatus;
    return copy;
}

VPNManagerNotifier::VPNManagerNotifier(std::shared_ptr<VPNManager> vpnManager)
    : StateNotifier(VpnManagerState::initial())
    , vpnManager(std::move(vpnManager))
{
    // Status first: the host gives the status words to the first stream that listens.
    _listenToVPNStatus();
    _listenToVPNLog();
}

VPNManagerNotifier::~VPNManagerNotifier() = default;

// The subscriptions are never cancelled; their handlers only reach the notifier
// while it exists.
void VPNManagerNotifier::_listenToVPNStatus()
{
    const Lifetime::Watch alive = lifetime_.watch();
    vpnManager->getVPNStatus().listen([this, alive](const VpnStatus &status) {
        if (alive.expired())
            return;
        state = state->copyWith({.vpnStatus = status});
    });
}

void VPNManagerNotifier::_listenToVPNLog()
{
    const Lifetime::Watch alive = lifetime_.watch();
    vpnManager->getVPNLog().listen([this, alive](const QString &line) {
        if (alive.expired())
            return;
        // Each line is added after a line break, so even the first line of an empty log starts
        // with one.
        state = state->copyWith({.vpnLog = state->vpnLog.appended({u"\n", line})});
    });
}

QCoro::Task<> VPNManagerNotifier::startVPN(std::shared_ptr<const VpnServer> server)
{
    const Lifetime::Watch alive = lifetime_.watch();
    // This local shared pointer keeps the manager alive through the wait even if the notifier is
    // destroyed meanwhile.
    std::shared_ptr<VPNManager> manager = vpnManager;
    state = state->copyWith({.vpnLog = state->vpnLog.appended(
                                 {u"\nConnecting to ", server->name(), u" (", server->mainIp(), u")"})});
    std::exception_ptr failure;
    try {
        co_await manager->startVPN(server);
    } catch (...) {
        failure = std::current_exception();
    }
    // On success nothing is added beyond the connecting line; a failure that arrives after the
    // notifier is gone is dropped.
    if (!failure || alive.expired())
        co_return;
    // One replacement for both: the log as it is now, lines that came meanwhile included.
    state = state->copyWith({
        .vpnLog = state->vpnLog.appended(
            {u"\nError connecting to ", server->name(), u": ", QString::fromStdString(errorText(failure))}),
        .vpnStatus = VpnStatus::disconnected,
    });
}

QCoro::Task<> VPNManagerNotifier::stopVPN()
{
    const Lifetime::Watch alive = lifetime_.watch();
    std::shared_ptr<VPNManager> manager = vpnManager;
    bool failed = false;
    try {
        co_await manager->stopVPN();
    } catch (...) {
        failed = true;  // dropped: only the status tells
    }
    // Only a failure seen while the notifier still exists sets error; a successful stop leaves the
    // status unchanged here.
    if (failed && !alive.expired())
        state = state->copyWith({.vpnStatus = VpnStatus::error});
}

const StateNotifierProvider<VPNManagerNotifier, VpnManagerState> vpnManagerProvider{
    [](Ref &) { return std::make_shared<VPNManagerNotifier>(std::make_shared<VPNManagerMacIkev2>()); }};
