#pragma once
// The main queue: tasks run on the main thread, in the order they were posted.

#include <functional>

// Posts a task to the main thread's event loop from any thread; never runs it
// inside this call.
void dispatch_async_main(std::function<void()> task);
