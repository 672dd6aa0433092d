// The application's start-up as the engine runs it: the real libapp.so loaded
// by an engine whose view sits in a top-level window with the host halves of
// the plugins. The window requests reach the window manager's host half in the
// order of the start-up, as that half records them.

#include "async/exception.h"
#include "engine/flutter_engine.h"
#include "preferences/preferences_plugin.h"
#include "screen_retriever/screen_retriever_plugin.h"
#include "toolkit/binding.h"
#include "toolkit/material_app.h"
#include "toolkit/provider_scope.h"
#include "toolkit_testing/widget_tester.h"
#include "window_manager/window_manager_plugin.h"

#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// What main asks for, in its order: the ready-to-show request, full screen off
// and resizing off, then the options one after the other, then the callback.
const QStringList kSequence = {
    "ensureInitialized",
    "waitUntilReadyToShow",
    "setFullScreen",
    "setResizable",  //
    "isFullScreen",
    "isMaximized",
    "isMinimized",  //
    "setSize",
    "center",
    "setMinimumSize",
    "setMaximumSize",
    "setBackgroundColor",
    "setSkipTaskbar",
    "setTitle",
    "show",
    "focus",
    "setPreventClose",
};

const EncodableMap &argumentsOf(const std::vector<WindowOperation> &ops, const std::string &method)
{
    for (const WindowOperation &op : ops) {
        if (op.method == method)
            return op.arguments.as<EncodableMap>();
    }
    static const EncodableMap none;
    return none;
}

double number(const EncodableMap &map, const char *key)
{
    const EncodableValue *value = map.find(key);
    if (!value)
        return -1;
    if (const auto *d = value->getIf<double>())
        return *d;
    if (const auto *i = value->getIf<int32_t>())
        return *i;
    if (const auto *l = value->getIf<int64_t>())
        return double(*l);
    return -1;
}

// The host's main window stand-in: a top-level window holding the engine's view.
struct HostWindow {
    QTemporaryDir config;
    std::unique_ptr<FlutterEngine> engine;
    QPointer<QWidget> window = new QWidget;
    QStringList unhandled;

    explicit HostWindow(Qt::WindowState state)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        setUnhandledErrorHandler([this](const std::exception_ptr &error) {
            unhandled.append(QString::fromStdString(errorText(error)));
        });
        engine = std::make_unique<FlutterEngine>();  // libapp.so from ../lib
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(engine->view());
        window->resize(800, 600);
        window->setWindowState(state);
        window->show();
        ScreenRetrieverPlugin::registerWithRegistrar(engine->registrarForPlugin("ScreenRetrieverPlugin"));
        PreferencesPlugin::registerWithRegistrar(engine->registrarForPlugin("PreferencesPlugin"));
        WindowManagerPlugin::registerWithRegistrar(engine->registrarForPlugin("WindowManagerPlugin"));
        WindowManagerPlugin::clearRecordedOperations();
    }
    ~HostWindow()
    {
        delete window.data();
        engine.reset();
        setUnhandledErrorHandler({});
    }

    bool runUntilShown()
    {
        if (!engine->run())
            return false;
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!WindowManagerPlugin::recordedOperationNames().contains("setPreventClose")) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return pumpFrames();
    }
};

}  // namespace

class TestStartUp : public QObject {
    Q_OBJECT
private slots:
    void theWindowIsSetUpInOrder()
    {
        HostWindow host(Qt::WindowNoState);
        QVERIFY(host.runUntilShown());
        const std::vector<WindowOperation> ops = WindowManagerPlugin::recordedOperations();
        QStringList names = WindowManagerPlugin::recordedOperationNames();

        // The title-bar style is asked for twice: by the sequence, right after
        // the window is ready, and by the sign-in screen, whenever it opens.
        QCOMPARE(names.count("setTitleBarStyle"), 2);
        const qsizetype firstStyle = names.indexOf("setTitleBarStyle");
        const qsizetype secondStyle = names.indexOf("setTitleBarStyle", firstStyle + 1);
        QVERIFY(secondStyle < names.indexOf("isFullScreen"));
        for (const WindowOperation &op : ops) {
            if (op.method == "setTitleBarStyle") {
                QCOMPARE(op.arguments.as<EncodableMap>().find("titleBarStyle")->as<std::string>(),
                         std::string("hidden"));
                QCOMPARE(op.arguments.as<EncodableMap>().find("windowButtonVisibility")->as<bool>(), true);
            }
        }
        names.removeAll("setTitleBarStyle");
        QCOMPARE(names, kSequence);

        QCOMPARE(argumentsOf(ops, "setFullScreen").find("isFullScreen")->as<bool>(), false);
        QCOMPARE(argumentsOf(ops, "setResizable").find("isResizable")->as<bool>(), false);
        QCOMPARE(number(argumentsOf(ops, "setSize"), "width"), 500.0);
        QCOMPARE(number(argumentsOf(ops, "setSize"), "height"), 580.0);
        QCOMPARE(number(argumentsOf(ops, "setMinimumSize"), "width"), 600.0);
        QCOMPARE(number(argumentsOf(ops, "setMinimumSize"), "height"), 600.0);
        QCOMPARE(number(argumentsOf(ops, "setMaximumSize"), "width"), 600.0);
        QCOMPARE(number(argumentsOf(ops, "setMaximumSize"), "height"), 600.0);
        QCOMPARE(number(argumentsOf(ops, "setBackgroundColor"), "color"), 0.0);
        QCOMPARE(argumentsOf(ops, "setSkipTaskbar").find("isSkipTaskbar")->as<bool>(), false);
        QCOMPARE(argumentsOf(ops, "setTitle").find("title")->as<std::string>(), std::string());
        QCOMPARE(argumentsOf(ops, "setPreventClose").find("isPreventClose")->as<bool>(), true);

        // The app ran before the show request and shows the sign-in page.
        WindowManagerPlugin *plugin = WindowManagerPlugin::forView(host.engine->view());
        QVERIFY(plugin->isPreventClose());
        QVERIFY(!plugin->isResizable());
        QVERIFY(plugin->isTitleBarHidden());
        // The 600 by 600 limits, set after the size, hold only the user's resizing.
        QCOMPARE(host.window->size(), QSize(500, 580));
        QVERIFY(host.window->windowTitle().isEmpty());
        auto *scope = qobject_cast<ProviderScope *>(host.engine->view()->rootWidget());
        QVERIFY(scope);
        auto *app = qobject_cast<MaterialApp *>(scope->child());
        QVERIFY(app);
        QCOMPARE(app->title(), QString("VPN Client"));
        QCOMPARE(app->navigator()->routeNames(), QStringList{"/login"});
        QCOMPARE(host.unhandled, QStringList());
    }

    // A window that comes up maximised or minimised is brought back to normal
    // first (full screen is undone already by main's own request).
    void anUnusualWindowIsMadeNormalFirst_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("undo");
        QTest::newRow("maximised") << int(Qt::WindowMaximized) << "unmaximize";
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << "restore";
    }

    void anUnusualWindowIsMadeNormalFirst()
    {
        QFETCH(int, state);
        QFETCH(QString, undo);
        HostWindow host{Qt::WindowState(state)};
        QVERIFY(host.runUntilShown());
        QStringList names = WindowManagerPlugin::recordedOperationNames();
        names.removeAll("setTitleBarStyle");
        QStringList expected = kSequence;
        expected.insert(expected.indexOf(undo == "unmaximize" ? "isMinimized" : "setSize"), undo);
        QCOMPARE(names, expected);
        QVERIFY(!host.window->isMaximized());
        QVERIFY(!host.window->isMinimized());
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_start_up.moc"
