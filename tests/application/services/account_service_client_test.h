#pragma once
// The common ground of a service client's tests: the substitute account service
// running for the whole test case, reset before each test function, and every
// line the client prints collected in `printed_`.

#include "account_service_fixture.h"
#include "services/account_service_settings.h"

#include <QObject>
#include <QStringList>

class AccountServiceClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

protected:
    // Where the running service is, trusting its CA.
    AccountServiceSettings settings() const;

    AccountServiceFixture service_;
    QStringList printed_;
};
