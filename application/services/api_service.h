#pragma once
// The server-list client: asks the account service for the IKEv2 servers.

#include "models/VpnServer.h"
#include "services/account_service_settings.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <vector>

class ApiService {
public:
    ApiService();
    explicit ApiService(AccountServiceSettings settings);

    const QString &apiHost() const { return settings_.host; }
    const QString &serverListPath() const { return serverListPath_; }

    // One record per entry of the answer's "data", in order, duplicates kept.
    // Never fails: any failure gives an empty list and one printed line.
    QCoro::Task<std::vector<std::shared_ptr<const VpnServer>>> fetchIkev2Servers();

private:
    AccountServiceSettings settings_;
    QString serverListPath_;
};

// The records of a server-list answer's body, decoded by the charset that
// `contentType` names; throws FormatException or TypeError for anything else.
// Takes the body, so that it is let go as soon as it has been read.
std::vector<std::shared_ptr<const VpnServer>> parseServerList(QByteArray body, const QByteArray &contentType);
