#pragma once
// Helpers for widget tests on the offscreen platform: an engine whose view is a
// shown window, frames pumped until the tree is settled, widgets found by text,
// taps.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "engine/flutter_engine.h"

// An engine that loads no library; its view is shown as a top-level window, so
// runApp has somewhere to put the app.
class TestEngine {
public:
    explicit TestEngine(QSize size = QSize(800, 600));
    ~TestEngine();
    TestEngine(const TestEngine &) = delete;
    TestEngine &operator=(const TestEngine &) = delete;

    FlutterEngine &engine() const { return *engine_; }
    FlutterView *view() const;

private:
    std::unique_ptr<FlutterEngine> engine_;
};

// Runs the event loop until no frame is due and no build is waiting (at least
// one turn of the loop). False on time-out.
bool pumpFrames(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Texts of a widget: QLabel, QAbstractButton, QLineEdit, QTextEdit and any
// other widget with a "text" property.
QString widgetText(const QWidget *widget);

// The first widget under root (root included) whose text equals `text`;
// only widgets that are visible, unless told otherwise. nullptr if none.
QWidget *findWidgetByText(QWidget *root, const QString &text, bool visibleOnly = true);
// Every widget under root that matches, in tree order.
QList<QWidget *> findWidgets(QWidget *root, const std::function<bool(QWidget *)> &matches,
                             bool visibleOnly = true);
// The visible texts under root, for failure messages.
QStringList visibleTexts(QWidget *root);

// A left click at the widget's centre (or at a point of its own).
void tap(QWidget *widget);
void tapAt(QWidget *widget, QPoint position);
