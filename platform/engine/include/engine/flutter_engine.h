#pragma once
// The engine: owns the two messenger ends, the view, the plugin registry, and
// loads and runs the application library.

#include "engine/binary_messenger.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class FlutterEngine;

// Handed to a plugin at registration: the host's messenger and the view.
class FlutterPluginRegistrar {
public:
    explicit FlutterPluginRegistrar(FlutterEngine *engine)
        : engine_(engine)
    {
    }
    BinaryMessenger *messenger() const;
    // The view; its window() is the host's top-level window.
    QWidget *view() const;

private:
    FlutterEngine *engine_;
};

// The widget into which the application's root widget is placed.
class FlutterView : public QWidget {
    Q_OBJECT
public:
    explicit FlutterView(QWidget *parent = nullptr);
    // Replaces the root widget (the view takes ownership).
    void setRootWidget(QWidget *root);
    QWidget *rootWidget() const;
};

class FlutterEngine : public QObject {
    Q_OBJECT
public:
    // The entry point that the application library exports:
    //   extern "C" void brightfern_application_main(void);
    static constexpr const char *kEntryPoint = "brightfern_application_main";

    // With an empty path, libapp.so is looked for next to the program, then in ../lib.
    explicit FlutterEngine(QString applicationLibraryPath = {}, QObject *parent = nullptr);
    ~FlutterEngine() override;

    // Loads the library and finds its entry point, then queues the entry point on
    // the event loop (so it runs after the host's start-up step). On failure
    // prints one clear line, makes the event loop end with status 1, and gives false.
    bool run();

    BinaryMessenger *binaryMessenger();       // the host's end
    BinaryMessenger *applicationMessenger();  // the application's end
    FlutterView *view();
    FlutterPluginRegistrar *registrarForPlugin(const std::string &pluginName);

    // The engine that runs now (the last one made), for the application's binding.
    static FlutterEngine *current();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class FlutterViewController : public QObject {
    Q_OBJECT
public:
    // The plain initializer: makes and runs an engine with the default library.
    FlutterViewController();
    explicit FlutterViewController(QString applicationLibraryPath);
    ~FlutterViewController() override;

    FlutterEngine *engine() const;
    FlutterView *view() const;
    FlutterPluginRegistrar *registrarForPlugin(const std::string &pluginName);

private:
    std::unique_ptr<FlutterEngine> engine_;
};
