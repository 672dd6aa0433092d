// Loading the application library: in process, and in child processes for the
// default search and the failures that end the program.

#include "engine/flutter_engine.h"
#include "engine/host_channels.h"

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Result of one child run; exitCode stays -1 when the wait timed out and is set to -2 when the
// process ended abnormally, so neither can be mistaken for a real exit code.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits up to 30 seconds for the child. On timeout it kills it and returns with exitCode -1, err
// "(timed out)" and nothing read from the streams. Otherwise both streams are read in full after
// the process has ended.
Run runHost(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to end before the QProcess goes out of scope.
        process.waitForFinished();
        run.err = QStringLiteral("(timed out)");
        return run;
    }
    // A crash leaves no meaningful exit code, so -2 marks it apart from any value the host could
    // return.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The host program and the test library laid out like an install tree.
struct InstallTree {
    // The temporary directory and everything copied into it are removed when the InstallTree is
    // destroyed, so each test row gets its own tree.
    QTemporaryDir dir;
    QString program;

    // libraryFolder is relative to the tree root. For example "lib" gives root/lib/libapp.so,
    // which is ../lib as seen from root/bin/engine_host. An empty folder copies no library at all.
    explicit InstallTree(const QString &libraryFolder)
    {
        QDir(dir.path()).mkpath("bin");
        program = dir.filePath("bin/engine_host");
        QFile::copy(QStringLiteral(BF_ENGINE_HOST), program);
        if (!libraryFolder.isEmpty()) {
            QDir(dir.path()).mkpath(libraryFolder);
            QFile::copy(QStringLiteral(BF_TEST_APPLICATION_LIBRARY),
                        dir.filePath(libraryFolder + "/libapp.so"));
        }
    }
};

}  // namespace

class TestEngineLoad : public QObject {
    Q_OBJECT
private slots:
    void mainRunsAfterTheStartUpStep()
    {
        bool greeted = false;
        // Constructing the controller loads the library and starts the engine. The checks before
        // the first QTRY see the state right after construction, before the event loop has run.
        FlutterViewController controller(QStringLiteral(BF_TEST_APPLICATION_LIBRARY));
        FlutterMethodChannel("test/app", controller.engine()->binaryMessenger())
            .setMethodCallHandler([&](const FlutterMethodCall &call, FlutterResult result) {
                greeted = call.method == "hello";
                result(EncodableValue("hi"));
            });
        QCOMPARE(FlutterEngine::current(), controller.engine());
        // Still inside the start-up step: the application has not run yet.
        QCOMPARE(qApp->property("bfTestAppMainRuns").toInt(), 0);
        QVERIFY(!controller.view()->rootWidget());

        // QTRY_COMPARE spins the event loop until the value matches or it times out; that is what
        // lets the deferred main run. A count of exactly 1 also shows that main ran once.
        QTRY_COMPARE(qApp->property("bfTestAppMainRuns").toInt(), 1);
        // The application's main has made a QLabel the view's root widget.
        auto *label = qobject_cast<QLabel *>(controller.view()->rootWidget());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("test application"));
        QTRY_COMPARE(qApp->property("bfTestAppHostAnswer").toString(), QStringLiteral("hi"));
        QVERIFY(greeted);
    }

    void findsTheLibraryInTheInstallTree_data()
    {
        QTest::addColumn<QString>("folder");
        // "bin" puts libapp.so beside the program; "lib" puts it in a folder next to bin.
        QTest::newRow("next to the program") << "bin";
        QTest::newRow("in ../lib") << "lib";
    }
    void findsTheLibraryInTheInstallTree()
    {
        QFETCH(QString, folder);
        InstallTree tree(folder);
        // No arguments, so the host falls back to its default search for libapp.so.
        const Run run = runHost(tree.program, {});
        // Checked before the exit code so that any loader message is printed on failure.
        QVERIFY2(!run.err.contains("Brightfern:"), qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        // The exact order shows that start-up finished before main ran, and that the host answered
        // main's call.
        QCOMPARE(run.out, QStringLiteral("host start-up done\napplication main ran\nhost answered hi\n"));
    }

    void failuresEndTheProgram_data()
    {
        QTest::addColumn<QString>("library");  // "" for the default search in an empty tree
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("no library anywhere")
            << ""
            << "Brightfern: cannot load the application library libapp.so: not found in ";
        QTest::newRow("missing file")
            << "/nonexistent/libapp.so"
            << "Brightfern: cannot load the application library /nonexistent/libapp.so: no such file";
        // "TEXT" is a marker that the test replaces with the path of a text file it writes. Only
        // the common prefix is compared, because the loader's reason for rejecting the file is not
        // fixed here.
        QTest::newRow("not a library") << "TEXT"
                                       << "Brightfern: cannot load the application library ";
        QTest::newRow("no entry point")
            << QStringLiteral(BF_LIBRARY_WITHOUT_ENTRY)
            << "Brightfern: cannot load the application library " BF_LIBRARY_WITHOUT_ENTRY
               ": it has no entry point brightfern_application_main";
    }
    void failuresEndTheProgram()
    {
        QFETCH(QString, library);
        QFETCH(QString, expectedStart);
        // The tree holds only the program, so in the "no library anywhere" row the default search
        // finds nothing.
        InstallTree tree({});
        QStringList arguments;
        if (library == "TEXT") {
            // The text file sits at the tree root, not in bin or lib, and is passed explicitly as
            // the argument.
            const QString path = tree.dir.filePath("libapp.so");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an ELF file\n");
            file.close();
            arguments << path;
        } else if (!library.isEmpty()) {
            arguments << library;
        }
        const Run run = runHost(tree.program, arguments);
        // Exit code 1 marks these fatal failures; a crash would show as -2 and a timeout as -1.
        QCOMPARE(run.exitCode, 1);
        // One line of ours (Qt may add warnings of its own).
        const QStringList lines = run.err.split('\n').filter(QRegularExpression("^Brightfern: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(expectedStart), qPrintable(run.err));
        // The application's main must not have run after a load failure.
        QVERIFY(!run.out.contains("application main ran"));
    }
};

QTEST_MAIN(TestEngineLoad)
#include "tst_engine_load.moc"
