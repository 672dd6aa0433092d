/*
 * Runs one asynchronous preferences call of the shared VPN manager and blocks the calling test
 * until its completion handler fires, returning the error the handler got and the thread it ran
 * on. loadPreferences and savePreferences wrap the two calls.
 */
#pragma once
// Waits for the VPN system's completions from a test.

#include "network_extension/ne_vpn_manager.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

struct Completion {
    std::optional<NEVPNError> error;
    std::thread::id thread;
};

template <typename Start>
Completion awaitCompletion(Start start)
{
    // The promise is shared so the handler's own copy keeps it alive if the handler runs after
    // this function has thrown on timeout.
    auto promise = std::make_shared<std::promise<Completion>>();
    auto future = promise->get_future();
    start([promise](const std::optional<NEVPNError> &error) {
        promise->set_value({error, std::this_thread::get_id()});
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        throw std::runtime_error("the VPN system never called the completion");
    return future.get();
}

inline Completion loadPreferences()
{
    return awaitCompletion([](NEVPNManager::CompletionHandler done) {
        NEVPNManager::sharedManager()->loadFromPreferencesWithCompletionHandler(std::move(done));
    });
}

inline Completion savePreferences()
{
    return awaitCompletion([](NEVPNManager::CompletionHandler done) {
        NEVPNManager::sharedManager()->saveToPreferencesWithCompletionHandler(std::move(done));
    });
}
