/*
 * Simulates a VPN service on a thread of its own. start and stop, under the mutex, replace the
 * pending queue of timed status steps with two new ones. The thread reports each step through
 * statusChanged once it is due, with the lock released. target_ holds the status the latest
 * schedule ends on, which is how start and stop decide whether anything needs doing.
 */
#include "network_extension/simulated_vpn_backend.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Status changes are reported from a thread of the backend's own, in the order
// they were scheduled, as a real service reports them.
class SimulatedVpnBackend : public VpnBackend {
public:
    // thread_ is declared last, so every other member is built before run begins.
    explicit SimulatedVpnBackend(std::chrono::milliseconds delay)
        : delay_(delay)
        , thread_([this] { run(); })
    {
    }

    // Steps still pending are dropped, so no final status is reported after destruction begins.
    ~SimulatedVpnBackend() override
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    std::optional<std::string> start(const VpnTunnelConfiguration &) override
    {
        std::lock_guard lock(mutex_);
        if (target_ == NEVPNStatusConnecting || target_ == NEVPNStatusConnected)
            return std::nullopt;  // already on its way up
        // A start while going down replaces the pending disconnected step with connecting, then
        // connected.
        schedule(NEVPNStatusConnecting, NEVPNStatusConnected);
        return std::nullopt;
    }

    bool stop() override
    {
        std::lock_guard lock(mutex_);
        if (target_ == NEVPNStatusDisconnected || target_ == NEVPNStatusInvalid)
            return false;  // nothing runs
        schedule(NEVPNStatusDisconnecting, NEVPNStatusDisconnected);
        return true;
    }

private:
    struct Step {
        std::chrono::steady_clock::time_point at;
        NEVPNStatus status;
    };

    // Replaces whatever was still to come.
    void schedule(NEVPNStatus now, NEVPNStatus later)
    {
        auto t = std::chrono::steady_clock::now();
        // Clearing drops a step not yet reported: a stop 100 ms after a start with the 400 ms
        // delay means connected is never reported.
        steps_.clear();
        steps_.push_back({t, now});
        steps_.push_back({t + delay_, later});
        target_ = later;
        wake_.notify_all();
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (quit_)
                return;
            if (steps_.empty()) {
                wake_.wait(lock);
                continue;
            }
            Step next = steps_.front();
            if (std::chrono::steady_clock::now() < next.at) {
                // The wait can end early or be ended by schedule, so the loop checks the front
                // step again.
                wake_.wait_until(lock, next.at);
                continue;
            }
            steps_.pop_front();
            // Unlocked so that a statusChanged handler calling start or stop can take the mutex.
            lock.unlock();
            if (statusChanged)
                statusChanged(next.status);
            lock.lock();
        }
    }

    const std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Step> steps_;
    NEVPNStatus target_ = NEVPNStatusDisconnected;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<VpnBackend> makeSimulatedVpnBackend(std::chrono::milliseconds delay)
{
    return std::make_unique<SimulatedVpnBackend>(delay);
}
