// A minimal host for the loader tests, run as a child process:
//   engine_host            loads libapp.so from the default places
//   engine_host PATH       loads PATH
// The application library's main runs after "host start-up done" is printed.

#include "engine/flutter_engine.h"
#include "engine/host_channels.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    auto controller = argc > 1 ? std::make_unique<FlutterViewController>(QString::fromLocal8Bit(argv[1]))
                               : std::make_unique<FlutterViewController>();
    FlutterMethodChannel("test/app", controller->engine()->binaryMessenger())
        .setMethodCallHandler([](const FlutterMethodCall &, FlutterResult result) {
            result(EncodableValue("hi"));
            // Ends the run once the application has had its answer.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        });
    std::printf("host start-up done\n");
    std::fflush(stdout);
    return app.exec();
}
