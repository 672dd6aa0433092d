#pragma once
// The development CA and the loopback server certificate of the substitute
// service, made with openssl on first use and taken as they are afterwards.

#include <QString>

struct DevCertificates {
    QString caFile;    // ca.pem: what the client trusts
    QString certFile;  // server.pem: 127.0.0.1 and localhost, signed by the CA
    QString keyFile;   // server.key

    static DevCertificates inFolder(const QString &folder);

    // Makes the three files in `folder` when none of them exists; takes them
    // when all exist. A folder with only some of them is an error: those files
    // are left alone. Gives an empty text on success, else the reason.
    static QString ensure(const QString &folder);
};
