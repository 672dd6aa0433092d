#pragma once
// The server list the home screen shows and the server selected in it: fetched
// once, then the selection restored from the saved main domain (or the first
// server); a tap selects a server and saves its main domain for the next run.

#include "models/VpnServer.h"
#include "services/api_service.h"
#include "services/preferences_manager.h"
#include "toolkit/async.h"
#include "toolkit/provider.h"
#include "toolkit/state_notifier.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

struct ServerListState {
    using ServerList = ::ServerList;

    ServerList serverList;                            // in the service's order; copies share it
    std::shared_ptr<const VpnServer> selectedServer;  // one of serverList's records, or none

    struct Changes {
        std::optional<ServerList> serverList;
        std::shared_ptr<const VpnServer> selectedServer;  // none keeps the current one
    };
    // An absent field keeps the current value, so the selection cannot be cleared.
    ServerListState copyWith(Changes changes) const;
};

class ServerListNotifier : public StateNotifier<ServerListState> {
public:
    // Starts fetchServers without waiting for it.
    explicit ServerListNotifier(PreferencesManager preferencesManager);
    // For tests: the list from a service elsewhere.
    ServerListNotifier(PreferencesManager preferencesManager, ApiService apiService);
    ~ServerListNotifier() override;

    // Publishes the fetched list, then the restored selection.
    QCoro::Task<> fetchServers();
    // Shows the selection at once, then saves its main domain.
    QCoro::Task<> selectServer(std::shared_ptr<const VpnServer> server);

    ApiService apiService;
    PreferencesManager preferencesManager;

private:
    Lifetime lifetime_;
};

// Created on first read, never disposed automatically; the notifier gets a new
// PreferencesManager.
extern const StateNotifierProvider<ServerListNotifier, ServerListState> serverListProvider;
