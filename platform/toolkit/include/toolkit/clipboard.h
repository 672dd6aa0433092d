#pragma once
// The system clipboard, plain text.

#include "toolkit/errors.h"

#include <QCoroTask>
#include <QString>

#include <optional>

struct ClipboardData {
    QString text;
};

class Clipboard {
public:
    static constexpr const char *kTextPlain = "text/plain";

    // Puts the text on the clipboard. Fails with StateError without a GUI application.
    static QCoro::Task<> setData(ClipboardData data);
    // The clipboard's text, or nothing when it holds none.
    static QCoro::Task<std::optional<ClipboardData>> getData(QString format = kTextPlain);
};
