#include "async/stream.h"

StreamSubscription::StreamSubscription(std::function<void()> cancel)
    : cancel_(std::make_shared<std::function<void()>>(std::move(cancel)))
{
}

void StreamSubscription::cancel()
{
    if (!cancel_ || !*cancel_)
        return;
    // Cleared before the call, so a cancel from inside the cancel function is a no-op.
    auto cancel = std::move(*cancel_);
    *cancel_ = nullptr;
    cancel();
}

bool StreamSubscription::isCanceled() const
{
    return !cancel_ || !*cancel_;
}
