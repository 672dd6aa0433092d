/*
 * Sets up the shared ground for the service client tests. The substitute service is started once
 * for the whole test case and reset before each test function. A print handler, installed at the
 * start and removed at the end, appends each printed line to printed_, which is emptied before
 * every test. settings() aims a client at the local service and its CA file. peakMemoryGrowth
 * resets the peak, runs the callback, and reports how far VmHWM rose.
 */
#include "account_service_client_test.h"

#include "async/print.h"

#include <QFile>
#include <QtTest>

namespace {

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in bytes.
qint64 memoryFigure(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Each line reads like "VmHWM:   1234 kB". The first word after the colon is taken as
    // kilobytes and multiplied by 1024, so 1234 kB gives 1263616 bytes. An unreadable file or a
    // missing figure gives -1.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

}  // namespace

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

qint64 AccountServiceClientTest::peakMemoryGrowth(const std::function<void()> &run)
{
    // "5" sets the peak back to the present size (Linux 4.0 and later).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const qint64 before = memoryFigure("VmHWM");
    run();
    return memoryFigure("VmHWM") - before;
}
