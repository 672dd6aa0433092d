/*
 * attach replaces the backend's statusChanged callback with one that appends under mutex_, then
 * opens the backend, so statuses reported during open are recorded too. statuses() copies the list
 * out as ints, so tests compare it with QList<int>.
 */
#pragma once
// Records the status changes a VPN backend reports, from whatever thread.

#include "vpn_backend/vpn_backend.h"

#include <QList>

#include <mutex>
#include <vector>

class StatusLog {
public:
    void attach(VpnBackend &backend)
    {
        // The callback runs on whatever thread the backend reports from, so each push is taken
        // under mutex_.
        backend.statusChanged = [this](NEVPNStatus status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
        };
        backend.open();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }
    QList<int> statuses()
    {
        std::lock_guard lock(mutex_);
        return QList<int>(statuses_.begin(), statuses_.end());
    }

private:
    std::mutex mutex_;
    std::vector<NEVPNStatus> statuses_;
};
