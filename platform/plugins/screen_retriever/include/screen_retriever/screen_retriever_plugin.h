#pragma once
// The host half of the screen-information plugin: answers the application's
// questions about the screens on its own channel.

#include "screen_retriever/screen_retriever_channel.h"

#include <QObject>

class FlutterPluginRegistrar;

class ScreenRetrieverPlugin : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannelName = screen_retriever_channel::kName;

    static void registerWithRegistrar(FlutterPluginRegistrar *registrar);

private:
    using QObject::QObject;
};
