#pragma once
// The application: its main loop, its delegate and its termination.

#include <QObject>
#include <QString>

class NSApplication;

// The application delegate protocol. Only what the host needs is declared.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    // Asked once the last window has closed; YES ends the application.
    virtual bool applicationShouldTerminateAfterLastWindowClosed(NSApplication *sender);
};

// Posted on the main thread (object: the application) right before the run loop ends.
inline constexpr const char *NSApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";

// The interface file that NSApplicationMain loads: a Qt resource of the program.
inline constexpr const char *NSMainNibFile = ":/MainMenu.json";

class NSApplication {
public:
    static NSApplication *sharedApplication();

    // Not owned: the interface file's loader owns the delegate.
    NSApplicationDelegate *delegate() const { return delegate_; }
    void setDelegate(NSApplicationDelegate *delegate) { delegate_ = delegate; }

    // Ends the run loop of NSApplicationMain, which then gives exit status 0.
    // Main thread only.
    void terminate(QObject *sender = nullptr);

    // For NSApplicationMain: the last window has closed.
    void lastWindowClosed();

private:
    NSApplication() = default;
    NSApplicationDelegate *delegate_ = nullptr;
};

#define NSApp (NSApplication::sharedApplication())

// Makes the Qt application (unless one exists already), loads the interface file
// (its delegate and windows), sends each window awakeFromNib, shows the windows
// that are visible at launch and runs the main loop. Gives the exit status: 0
// after terminate, 1 when the interface file cannot be loaded (the reason is
// printed on standard error), or the status the loop was ended with.
int NSApplicationMain(int argc, char *argv[]);
int NSApplicationMain(int argc, char *argv[], const QString &interfaceFile);
