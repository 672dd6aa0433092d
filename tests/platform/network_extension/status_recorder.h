/*
 * Collects each status-change notification from the default notification center under one mutex.
 * For each one it stores the shared connection's status as read when the notification is
 * delivered, and it notes whether any notification ran on the recorder's own thread. Registration
 * lasts from construction to destruction.
 */
#pragma once
// Records every status notification of the VPN system: the status the shared
// connection reports when the notification arrives, and the posting thread.

#include "appkit/notification_center.h"
#include "network_extension/ne_vpn_manager.h"

#include <QObject>
#include <QThread>

#include <mutex>
#include <vector>

class StatusRecorder : public QObject {
    Q_OBJECT
public:
    StatusRecorder()
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, &StatusRecorder::vpnStatusDidChange,
                                                           NEVPNStatusDidChangeNotification);
    }
    ~StatusRecorder() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }

    void vpnStatusDidChange()
    {
        std::lock_guard lock(mutex_);
        statuses_.push_back(int(NEVPNManager::sharedManager()->connection()->status()));
        // Sticky: once any notification has run on the thread that owns this object, later ones
        // from other threads cannot clear the flag.
        onMainThread_ = onMainThread_ || QThread::currentThread() == thread();
    }

    std::vector<int> statuses() const
    {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    bool postedOnMainThread() const
    {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
    bool onMainThread_ = false;
};
