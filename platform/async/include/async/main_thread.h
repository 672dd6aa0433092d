#pragma once
// Hands a task to the main thread's event loop from any thread.

#include <functional>

// Posts the task to the running application's main thread; tasks posted to it
// run in the order they were posted, never inside this call. Returns false,
// and drops the task, when no application is running.
bool postToMainThread(std::function<void()> task);
