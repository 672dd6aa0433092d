/*
 * Registered by name, the delegate ends the application when its last window closes.
 */
#include "app_delegate.h"

#include "appkit/class_registry.h"

NS_REGISTER_CLASS(AppDelegate);

AppDelegate::AppDelegate() = default;

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication *)
{
    return true;
}
