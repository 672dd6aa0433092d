#include "appkit/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

void dispatch_async_main(std::function<void()> task)
{
    // Queued events to one receiver keep the order in which they were posted,
    // from whichever threads they came.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        std::fprintf(stderr, "dispatch_async_main: no application is running; the task is dropped\n");
        return;
    }
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}
