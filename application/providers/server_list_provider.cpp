/*
 * Holds the fetched server list and the selected server. The constructor starts fetchServers,
 * which publishes the list and then picks a selection from the saved main domain, or else the
 * first server. selectServer replaces the selection and then saves its main domain. After each
 * wait, fetchServers checks a Lifetime watch and stops if the notifier is gone.
 */
#include "providers/server_list_provider.h"

#include "async/coroutines.h"

// Copies the whole state, then overwrites only the fields present in changes; a null
// selectedServer counts as absent.
ServerListState ServerListState::copyWith(Changes changes) const
{
    ServerListState copy = *this;
    if (changes.serverList)
        copy.serverList = std::move(*changes.serverList);
    if (changes.selectedServer)
        copy.selectedServer = std::move(changes.selectedServer);
    return copy;
}

ServerListNotifier::ServerListNotifier(PreferencesManager preferencesManager)
    : ServerListNotifier(preferencesManager, ApiService())
{
}

ServerListNotifier::ServerListNotifier(PreferencesManager preferencesManager, ApiService apiService)
    : StateNotifier(ServerListState{})
    , apiService(std::move(apiService))
    , preferencesManager(preferencesManager)
{
    startWithoutWaiting(fetchServers());
}

ServerListNotifier::~ServerListNotifier() = default;

QCoro::Task<> ServerListNotifier::fetchServers()
{
    const Lifetime::Watch alive = lifetime_.watch();
    // Never fails: a failed fetch gives an empty list.
    ServerListState::ServerList servers = co_await apiService.fetchIkev2Servers();
    if (alive.expired())
        co_return;
    state = state->copyWith({.serverList = servers});

    const std::optional<QString> saved = co_await preferencesManager.loadLastSelectedServer();
    if (alive.expired())
        co_return;
    // A saved domain that matches the third server selects it. No saved domain, or no match, falls
    // back to the first server. An empty list leaves chosen null, which copyWith treats as absent,
    // so the previous selection stays.
    std::shared_ptr<const VpnServer> chosen;
    if (saved) {
        for (const auto &server : servers) {
            if (server->mainDomain() == *saved) {
                chosen = server;
                break;
            }
        }
    }
    if (!chosen && !servers.empty())
        chosen = servers.front();
    // Replaced even when nothing was chosen: the watchers hear of it all the same.
    state = state->copyWith({.selectedServer = chosen});
}

QCoro::Task<> ServerListNotifier::selectServer(std::shared_ptr<const VpnServer> server)
{
    state = state->copyWith({.selectedServer = server});
    co_await preferencesManager.saveLastSelectedServer(server->mainDomain());
}

const StateNotifierProvider<ServerListNotifier, ServerListState> serverListProvider{
    [](Ref &) { return std::make_shared<ServerListNotifier>(PreferencesManager()); }};
