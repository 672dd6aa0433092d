#pragma once
// The common ground of a service client's tests: the substitute account service
// running for the whole test case, reset before each test function, every
// line the client prints collected in `printed_`, and the process's memory.

#include "account_service_fixture.h"
#include "services/account_service_settings.h"

#include <QObject>
#include <QStringList>

#include <functional>

class AccountServiceClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

protected:
    // Where the running service is, trusting its CA.
    AccountServiceSettings settings() const;

    // How far this process's peak resident memory rose while `run` ran, in
    // bytes. The peak is reset first, so earlier tests do not hide a rise.
    static qint64 peakMemoryGrowth(const std::function<void()> &run);

    AccountServiceFixture service_;
    QStringList printed_;
};
