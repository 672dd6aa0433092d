#pragma once
// Registers the toolkit plugins that the application code uses with the view
// controller's plugin registry.

class FlutterViewController;

// In this order, each under its own name: the screen-information plugin, the
// preferences store, the window manager.
void registerPlugins(FlutterViewController *controller);
