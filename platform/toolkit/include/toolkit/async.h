#pragma once
// The coroutine and stream helpers as the toolkit hands them to the application:
// tasks, "started without waiting", broadcast streams, exceptions, print, and
// the Lifetime that tells late work whether its object still exists.

#include "async/coroutines.h"
#include "async/exception.h"
#include "async/lifetime.h"
#include "async/print.h"
#include "async/stream.h"
#include "toolkit/completer.h"
