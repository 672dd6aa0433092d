#include "account_service_client_test.h"

#include "async/print.h"

#include <QtTest>

void AccountServiceClientTest::initTestCase()
{
    QVERIFY2(service_.start(), qPrintable(service_.errorString()));
    setPrintHandler([this](std::string_view line) {
        printed_.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    });
}

void AccountServiceClientTest::cleanupTestCase()
{
    setPrintHandler({});
}

void AccountServiceClientTest::init()
{
    QVERIFY(service_.reset());
    printed_.clear();
}

AccountServiceSettings AccountServiceClientTest::settings() const
{
    return {QStringLiteral("127.0.0.1"), service_.port(), service_.caFile()};
}
