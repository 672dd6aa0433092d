/*
 * NSApplicationMain makes or reuses the Qt application, builds the interface file's objects, gives
 * their delegate to the shared NSApplication and runs Qt's loop. The delegate, not Qt, decides
 * whether closing the last window ends that loop. terminate posts the will-terminate notification
 * and then makes the loop end with 0. Once the loop ends, the delegate is cleared before the
 * interface objects are destroyed.
 */
#include "appkit/application.h"

#include "appkit/interface_file.h"
#include "appkit/notification_center.h"
#include "async/print.h"

#include <QApplication>

#include <memory>

bool NSApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication *)
{
    // By default closing the last window leaves the application running.
    return false;
}

NSApplication *NSApplication::sharedApplication()
{
    // A function-local static, made on the first call: one per process.
    static NSApplication app;
    return &app;
}

void NSApplication::terminate(QObject *)
{
    // Posted before exit, so observers run while the loop still exists; exit only makes exec
    // return once control is back in the loop.
    NSNotificationCenter::defaultCenter()->postNotificationName(NSApplicationWillTerminateNotification, this);
    QCoreApplication::exit(0);
}

void NSApplication::lastWindowClosed()
{
    if (delegate_ && delegate_->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate();
}

int NSApplicationMain(int argc, char *argv[])
{
    return NSApplicationMain(argc, argv, QString::fromLatin1(NSMainNibFile));
}

int NSApplicationMain(int argc, char *argv[], const QString &interfaceFile)
{
    // QApplication keeps a reference to argc: it must outlive the application.
    int qtArgc = argc;
    std::unique_ptr<QApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication = std::make_unique<QApplication>(qtArgc, argv);
    auto *guiApplication = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!guiApplication) {
        printToStandardError("NSApplicationMain: the running application has no windows");
        return 1;
    }

    NSInterfaceObjects objects;
    try {
        objects = NSInterfaceObjects::instantiate(NSInterfaceFile::load(interfaceFile));
    } catch (const NSInterfaceFileError &e) {
        printToStandardError(std::string("NSApplicationMain: ") + e.what());
        return 1;
    }

    NSApplication *application = NSApplication::sharedApplication();
    application->setDelegate(objects.delegate());

    // The delegate decides, not Qt.
    const bool quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    int status;
    {
        // Scopes the connection to this run: destroying context after exec disconnects it, so a
        // later lastWindowClosed no longer reaches the application.
        QObject context;
        QObject::connect(guiApplication, &QGuiApplication::lastWindowClosed, &context,
                         [application] { application->lastWindowClosed(); });
        status = QCoreApplication::exec();
    }

    // The delegate is owned by objects, so it is cleared before they are destroyed and NSApp never
    // points at a deleted delegate.
    application->setDelegate(nullptr);
    objects = NSInterfaceObjects();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
    return status;
}
