#pragma once
// The application's interface file: a JSON document that names the application
// delegate's class and describes the windows made at launch.
//
//   {
//     "delegate": "AppDelegate",
//     "windows": [{
//       "class": "MainFlutterWindow", "title": "Brightfern",
//       "contentRect": {"x": 240, "y": 140, "width": 800, "height": 600},
//       "styleMask": ["titled", "closable", "miniaturizable", "resizable"],
//       "backing": "buffered", "defer": false, "visibleAtLaunch": true
//     }]
//   }
//
// Only "class" and "contentRect" of a window are required; unknown keys are
// errors, so a misspelt key is not silently ignored.

#include "appkit/application.h"
#include "appkit/geometry.h"
#include "appkit/window.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class NSInterfaceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NSInterfaceWindow {
    std::string className;
    NSRect contentRect;
    NSWindowStyleMask styleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                  NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
    NSBackingStoreType backing = NSBackingStoreBuffered;
    bool defer = true;
    QString title;
    bool visibleAtLaunch = true;
};

struct NSInterfaceFile {
    std::string delegateClass;  // empty: no delegate
    std::vector<NSInterfaceWindow> windows;

    // Both throw NSInterfaceFileError with a readable reason.
    static NSInterfaceFile parse(const QByteArray &json);
    static NSInterfaceFile load(const QString &path);
};

// The objects an interface file describes. Owns the delegate and the windows
// (a window deleted by someone else is simply skipped).
class NSInterfaceObjects {
public:
    // Checks every class name first, so an unknown or unsuitable one makes
    // nothing; then makes the delegate, makes each window through
    // initWithContentRect and gives it its title, sends every window
    // awakeFromNib and orders front those visible at launch.
    // Throws NSInterfaceFileError.
    static NSInterfaceObjects instantiate(const NSInterfaceFile &file);

    NSInterfaceObjects() = default;
    NSInterfaceObjects(NSInterfaceObjects &&) noexcept = default;
    NSInterfaceObjects &operator=(NSInterfaceObjects &&other) noexcept;
    ~NSInterfaceObjects();

    NSApplicationDelegate *delegate() const { return delegate_.get(); }
    // The windows that still exist, in file order.
    std::vector<NSWindow *> windows() const;

private:
    void release();
    std::unique_ptr<NSApplicationDelegate> delegate_;
    std::vector<QPointer<NSWindow>> windows_;
};
