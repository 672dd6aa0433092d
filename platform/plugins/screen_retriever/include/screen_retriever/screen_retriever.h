#pragma once
// The application half of the screen-information plugin: the screens as the
// host sees them, asked over the plugin's channel.

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <string>

class BinaryMessenger;
class EncodableValue;

// One screen (named so as not to meet X11's Display). Sizes and positions are logical pixels; the visible
// area is what is left for windows (without panels and docks).
struct ScreenDisplay {
    QString id;
    QString name;
    QSizeF size;
    QPointF visiblePosition;
    QSizeF visibleSize;
    qreal scaleFactor = 1;

    bool operator==(const ScreenDisplay &) const = default;

    // Throws Exception for a value that is not a well-formed display.
    static ScreenDisplay fromValue(const EncodableValue &value);
};

class ScreenRetriever {
public:
    // nullptr: the running engine's messenger, looked up at each call.
    explicit ScreenRetriever(BinaryMessenger *messenger = nullptr)
        : messenger_(messenger)
    {
    }

    QCoro::Task<ScreenDisplay> getPrimaryDisplay() const;
    QCoro::Task<QList<ScreenDisplay>> getAllDisplays() const;

private:
    BinaryMessenger *messenger_;
};

// The application's instance, on the running engine.
extern ScreenRetriever screenRetriever;
