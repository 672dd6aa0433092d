#pragma once
// The application delegate named by the interface file: the application ends
// when its last window closes.

#include "appkit/application.h"

class AppDelegate : public NSApplicationDelegate {
public:
    AppDelegate();
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication *sender) override;
};
