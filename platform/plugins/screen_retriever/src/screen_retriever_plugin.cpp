/*
 * Answers the screen channel on the host from QGuiApplication's screens. Each QScreen is encoded
 * as the map ScreenDisplay::fromValue reads, so the keys on both sides must match.
 */
#include "screen_retriever/screen_retriever_plugin.h"

#include "engine/flutter_engine.h"
#include "engine/host_channels.h"
#include "screen_retriever/screen_retriever_channel.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

EncodableValue sizeValue(const QSizeF &size)
{
    return EncodableMap{{"width", size.width()}, {"height", size.height()}};
}

EncodableValue displayValue(const QScreen *screen)
{
    const QString model = screen->model();
    // The id is the screen's name. The name is its model, or the screen's name again when the
    // model is empty. Visible position and size come from availableGeometry.
    return EncodableMap{
        {"id", screen->name().toStdString()},
        {"name", (model.isEmpty() ? screen->name() : model).toStdString()},
        {"size", sizeValue(screen->geometry().size())},
        {"visiblePosition", EncodableMap{{"x", double(screen->availableGeometry().x())},
                                         {"y", double(screen->availableGeometry().y())}}},
        {"visibleSize", sizeValue(screen->availableGeometry().size())},
        {"scaleFactor", screen->devicePixelRatio()},
    };
}

void handle(const FlutterMethodCall &call, const FlutterResult &result)
{
    if (call.method == screen_retriever_channel::kGetPrimaryDisplay) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // With no primary screen, the call answers the NO_SCREEN error rather than a map that
        // fromValue would reject.
        if (!screen) {
            result(FlutterError{"NO_SCREEN", "There is no screen", {}});
            return;
        }
        result(displayValue(screen));
    } else if (call.method == screen_retriever_channel::kGetAllDisplays) {
        EncodableList displays;
        for (const QScreen *screen : QGuiApplication::screens())
            displays.push_back(displayValue(screen));
        // The list is wrapped in a map under "displays", the key getAllDisplays looks up; no
        // screens gives an empty list.
        result(EncodableValue(EncodableMap{{"displays", displays}}));
    } else {
        result(FlutterMethodNotImplemented);
    }
}

}  // namespace

void ScreenRetrieverPlugin::registerWithRegistrar(FlutterPluginRegistrar *registrar)
{
    auto channel = FlutterMethodChannel::methodChannelWithName(kChannelName, registrar->messenger());
    // Stateless: the handler stays on the messenger for as long as the engine runs.
    channel->setMethodCallHandler(handle);
}
