#pragma once
// Where the account service is and which extra CA the client trusts for it.
// The product always uses fromBuild(); tests point the services elsewhere.

#include <QString>
#include <QUrl>

struct AccountServiceSettings {
    QString host;
    int port = -1;        // -1: the https default
    QString extraCaFile;  // a PEM file trusted besides the system's CAs; empty: none

    // BF_ACCOUNT_SERVICE_HOST, BF_ACCOUNT_SERVICE_PORT and BF_EXTRA_CA_FILE.
    static AccountServiceSettings fromBuild();

    // "https://host" or "https://host:port".
    QString origin() const;
};
