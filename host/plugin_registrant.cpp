/*
 * Registers three plugins with the view controller, each through a registrar taken under its own
 * name, in a fixed order.
 */
#include "plugin_registrant.h"

#include "engine/flutter_engine.h"
#include "preferences/preferences_plugin.h"
#include "screen_retriever/screen_retriever_plugin.h"
#include "window_manager/window_manager_plugin.h"

void registerPlugins(FlutterViewController *controller)
{
    // This order: 1. screen information  2. preferences store  3. window manager
    ScreenRetrieverPlugin::registerWithRegistrar(controller->registrarForPlugin("ScreenRetrieverPlugin"));
    PreferencesPlugin::registerWithRegistrar(controller->registrarForPlugin("PreferencesPlugin"));
    WindowManagerPlugin::registerWithRegistrar(controller->registrarForPlugin("WindowManagerPlugin"));
}
