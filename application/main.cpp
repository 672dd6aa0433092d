// The application's entry, run by the engine inside the host's window.
// A placeholder page until the application's own start-up lands.

#include "engine/flutter_engine.h"

#include <QLabel>

extern "C" __attribute__((visibility("default"))) void brightfern_application_main(void)
{
    FlutterEngine *engine = FlutterEngine::current();
    if (!engine)
        return;
    auto *page = new QLabel(QStringLiteral("Brightfern"));
    page->setAlignment(Qt::AlignCenter);
    engine->view()->setRootWidget(page);
}
