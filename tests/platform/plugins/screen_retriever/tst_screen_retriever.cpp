/*
 * Checks the screen retriever over a real engine channel: the displays it reports must match Qt's
 * own screens field by field, an unknown method must find no handler, and ScreenDisplay::fromValue
 * must reject malformed maps with one fixed error prefix. init gives each test a fresh engine with
 * the plugin registered, and cleanup destroys it.
 */
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "screen_retriever/screen_retriever.h"
#include "screen_retriever/screen_retriever_plugin.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <memory>

// The application half asks the host half over the real channel of an engine.
class TestScreenRetriever : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        engine = std::make_unique<FlutterEngine>();
        ScreenRetrieverPlugin::registerWithRegistrar(engine->registrarForPlugin("ScreenRetrieverPlugin"));
    }
    void cleanup() { engine.reset(); }

    void primaryDisplayIsThePrimaryScreen()
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        ScreenRetriever retriever(engine->applicationMessenger());
        const ScreenDisplay display = awaitTask(retriever.getPrimaryDisplay());
        QCOMPARE(display.id, screen->name());
        // Qt's integer geometry is converted to QSizeF for the comparison; the visible fields come
        // from the available geometry.
        QCOMPARE(display.size, QSizeF(screen->geometry().size()));
        QCOMPARE(display.visiblePosition, QPointF(screen->availableGeometry().topLeft()));
        QCOMPARE(display.visibleSize, QSizeF(screen->availableGeometry().size()));
        QCOMPARE(display.scaleFactor, screen->devicePixelRatio());
    }

    void allDisplaysAreEveryScreen()
    {
        ScreenRetriever retriever(engine->applicationMessenger());
        const QList<ScreenDisplay> displays = awaitTask(retriever.getAllDisplays());
        QCOMPARE(displays.size(), QGuiApplication::screens().size());
        // The first display must equal the primary one, so the list starts with the primary
        // screen.
        QCOMPARE(displays.first(), awaitTask(retriever.getPrimaryDisplay()));
    }

    void unknownMethodIsNotImplemented()
    {
        MethodChannel channel(ScreenRetrieverPlugin::kChannelName, engine->applicationMessenger());
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 awaitTask(channel.invokeMethod("getCursorScreenPoint")));
    }

    void malformedDisplayIsAClearError_data()
    {
        QTest::addColumn<int>("row");
        // Seven rows, one for each case of the switch below; a row past 6 would leave value null.
        for (int row = 0; row < 7; ++row)
            QTest::newRow(qPrintable(QString::number(row))) << row;
    }
    void malformedDisplayIsAClearError()
    {
        QFETCH(int, row);
        const auto good = [] {
            // visiblePosition mixes a plain int and an int64_t, so both integer widths must be
            // accepted.
            return EncodableMap{{"id", "a"},
                                {"name", "A"},
                                {"size", EncodableMap{{"width", 800.0}, {"height", 600.0}}},
                                {"visiblePosition", EncodableMap{{"x", 0}, {"y", int64_t(0)}}},
                                {"visibleSize", EncodableMap{{"width", 800.0}, {"height", 560.0}}},
                                {"scaleFactor", 1.0}};
        };
        // The unchanged map parses, so each failure below comes from its single change.
        QCOMPARE(ScreenDisplay::fromValue(good()).visibleSize, QSizeF(800, 560));
        EncodableMap bad = good();
        EncodableValue value;
        switch (row) {
        case 0:
            value = EncodableList{};
            break;
        case 1:
            bad.insert("id", 5);
            value = bad;
            break;
        case 2:
            bad.insert("size", "800x600");
            value = bad;
            break;
        case 3:
            bad.insert("size", EncodableMap{{"width", "800"}, {"height", 600.0}});
            value = bad;
            break;
        case 4:
            // NaN must be refused even though it is a double.
            bad.insert("scaleFactor", NAN);
            value = bad;
            break;
        case 5:
            bad.insert("visiblePosition", EncodableValue());
            value = bad;
            break;
        case 6:
            // Only id is present; every other field is missing.
            value = EncodableMap{{"id", "a"}};
            break;
        }
        try {
            ScreenDisplay::fromValue(value);
            QFAIL("no error");
        } catch (const Exception &error) {
            // rfind from position 0 acts as a starts-with test on the message.
            QVERIFY2(error.toString().rfind("Exception: Malformed display from the host: ", 0) == 0,
                     error.toString().c_str());
        }
    }

private:
    std::unique_ptr<FlutterEngine> engine;
};

QTEST_MAIN(TestScreenRetriever)
#include "tst_screen_retriever.moc"
