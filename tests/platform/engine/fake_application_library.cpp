// A tiny application library for the engine's loader tests: its main places a
// label in the view, says hello over a channel and notes that it ran.

#include "engine/application_channels.h"
#include "engine/flutter_engine.h"

#include "async/coroutines.h"

#include <QCoreApplication>
#include <QLabel>

#include <cstdio>

namespace {

QCoro::Task<> greetHost()
{
    const EncodableValue answer = co_await MethodChannel("test/app").invokeMethod("hello");
    std::printf("host answered %s\n", answer.toString().c_str());
    std::fflush(stdout);
    qApp->setProperty("bfTestAppHostAnswer", QString::fromStdString(answer.toString()));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void brightfern_application_main(void)
{
    std::printf("application main ran\n");
    std::fflush(stdout);
    qApp->setProperty("bfTestAppMainRuns", qApp->property("bfTestAppMainRuns").toInt() + 1);
    FlutterEngine::current()->view()->setRootWidget(new QLabel(QStringLiteral("test application")));
    startWithoutWaiting(greetHost());
}
