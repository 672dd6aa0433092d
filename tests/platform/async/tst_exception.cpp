/*
 * Checks how errors become text and where unhandled errors and printed lines go. errorText is
 * tested over a data table that covers the library's own Exception, a subclass with its own
 * toString, a standard exception, a thrown non-exception and a null pointer. By default
 * reportUnhandledError writes to standard error and print writes to standard output.
 * setUnhandledErrorHandler and setPrintHandler each route output to a callback until an empty one
 * is set back. CaptureFd captures a file descriptor so the tests can compare the exact text
 * written.
 */
#include "async/exception.h"
#include "async/print.h"
#include "async_testing/capture_fd.h"

#include <QtTest>

#include <stdexcept>
#include <thread>
#include <vector>

// Registers std::exception_ptr with Qt's meta-type system so it can serve as a QTest data column
// in errorText_data.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Overrides toString so the "own text form" row shows that errorText uses a subclass's own text
// instead of the "Exception: " prefixed form.
class CustomError : public ExceptionBase {
public:
    std::string toString() const override { return "CustomError(42)"; }
};

}  // namespace

class TestException : public QObject {
    Q_OBJECT
private slots:
    void errorText_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain exception") << std::make_exception_ptr(Exception("Failed to start VPN: x"))
                                         << "Exception: Failed to start VPN: x";
        QTest::newRow("empty message") << std::make_exception_ptr(Exception("")) << "Exception: ";
        QTest::newRow("own text form") << std::make_exception_ptr(CustomError()) << "CustomError(42)";
        QTest::newRow("std exception") << std::make_exception_ptr(std::runtime_error("boom")) << "boom";
        // A thrown int carries no message, so the fallback text is expected; the
        // default-constructed exception_ptr in the next row gives "null".
        QTest::newRow("not an exception") << std::make_exception_ptr(17) << "Unknown exception";
        QTest::newRow("no error") << std::exception_ptr() << "null";
    }
    void errorText()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(::errorText(error)), expected);
    }

    void whatIsTheTextForm()
    {
        const Exception e("no route");
        // what() carries the prefixed text form while message() keeps the bare text passed to the
        // constructor.
        QCOMPARE(std::string(e.what()), std::string("Exception: no route"));
        QCOMPARE(e.message(), std::string("no route"));
    }

    void unhandledErrorGoesToStandardError()
    {
        CaptureFd err(STDERR_FILENO);
        reportUnhandledError(std::make_exception_ptr(Exception("lost")));
        // The default report is a header line followed by the error's text, each ending in a
        // newline.
        QCOMPARE(err.text(), std::string("Unhandled exception:\nException: lost\n"));
    }

    void unhandledErrorHandlerTakesOverAndRestores()
    {
        std::vector<std::string> seen;
        auto previous =
            setUnhandledErrorHandler([&](const std::exception_ptr &e) { seen.push_back(::errorText(e)); });
        // No handler was set before this point, so the returned previous handler is empty.
        QVERIFY(!previous);
        CaptureFd err(STDERR_FILENO);
        reportUnhandledError(std::make_exception_ptr(std::runtime_error("one")));
        // Setting an empty handler restores the default, so "two" goes to standard error in the
        // default format and never reaches seen.
        setUnhandledErrorHandler({});
        reportUnhandledError(std::make_exception_ptr(std::runtime_error("two")));
        QCOMPARE(seen, std::vector<std::string>{"one"});
        QCOMPARE(err.text(), std::string("Unhandled exception:\ntwo\n"));
    }

    void printWritesOneLine()
    {
        CaptureFd out(STDOUT_FILENO);
        print("Received VPN status: connected");
        print("");
        QCOMPARE(out.text(), std::string("Received VPN status: connected\n\n"));
    }

    void printHandlerTakesOverAndRestores()
    {
        std::vector<std::string> lines;
        setPrintHandler([&](std::string_view line) { lines.emplace_back(line); });
        CaptureFd out(STDOUT_FILENO);
        print("captured");
        // setPrintHandler returns the handler it replaces; here that is the capturing lambda, so
        // it is non-empty.
        auto previous = setPrintHandler({});
        print("to stdout");
        QVERIFY(previous);
        QCOMPARE(lines, std::vector<std::string>{"captured"});
        QCOMPARE(out.text(), std::string("to stdout\n"));
    }

    // Lines printed from several threads at once stay whole.
    void printFromThreadsKeepsLinesWhole()
    {
        constexpr int threads = 4, perThread = 300;
        CaptureFd out(STDOUT_FILENO);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                // Each thread's line is "thread " plus its digit plus 200 copies of a letter
                // chosen by the thread, e.g. thread 2 repeats 'c'; interleaved writes would break
                // the letter run or change the line count.
                const std::string line = "thread " + std::to_string(t) + std::string(200, 'a' + t);
                for (int i = 0; i < perThread; ++i)
                    print(line);
            });
        }
        for (auto &w : workers)
            w.join();
        const QStringList lines = QString::fromStdString(out.text()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * perThread);
        for (const QString &line : lines) {
            // Character 7 is the thread digit right after "thread ", which is enough to rebuild
            // the exact line expected from that thread.
            const int t = line.mid(7, 1).toInt();
            QCOMPARE(line, QString("thread %1").arg(t) + QString(200, QChar('a' + t)));
        }
    }
};

QTEST_GUILESS_MAIN(TestException)
#include "tst_exception.moc"
