#include "appkit/dispatch.h"

#include "async/main_thread.h"
#include "async/print.h"

void dispatch_async_main(std::function<void()> task)
{
    // Queued events to one receiver keep the order in which they were posted,
    // from whichever threads they came.
    if (!postToMainThread(std::move(task)))
        printToStandardError("dispatch_async_main: no application is running; the task is dropped");
}
