#include "plugin_registrant.h"

#include "engine/flutter_engine.h"

void registerPlugins(FlutterViewController *)
{
    // PLUGINS: none of the three plugins has landed yet. Register each here as it
    // lands, keeping this order:
    //   1. screen information  2. preferences store  3. window manager
}
