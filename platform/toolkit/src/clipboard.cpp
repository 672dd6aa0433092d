/*
 * Wraps the application clipboard in coroutine tasks that finish without waiting. Only plain text
 * is written or read, and both calls throw StateError when there is no GUI application.
 */
#include "toolkit/clipboard.h"

#include "toolkit/errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QClipboard &clipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw StateError("The clipboard needs a GUI application.");
    return *QGuiApplication::clipboard();
}

}  // namespace

QCoro::Task<> Clipboard::setData(ClipboardData data)
{
    clipboard().setText(data.text);
    co_return;
}

QCoro::Task<std::optional<ClipboardData>> Clipboard::getData(QString format)
{
    // An unsupported format yields nullopt, not an error.
    if (format != kTextPlain)
        co_return std::nullopt;
    const QMimeData *mime = clipboard().mimeData();
    if (!mime || !mime->hasText())
        co_return std::nullopt;
    co_return ClipboardData{mime->text()};
}
