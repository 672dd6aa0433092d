/*
 * Makes the given widget the running engine view's root and schedules a frame; with no current
 * engine it throws StateError.
 */
#include "toolkit/binding.h"

#include "engine/flutter_engine.h"
#include "toolkit/errors.h"

void runApp(QWidget *app)
{
    WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
    FlutterEngine *engine = FlutterEngine::current();
    if (!engine)
        throw StateError("runApp needs a running engine.");
    engine->view()->setRootWidget(app);
    binding->scheduleFrame();
}
