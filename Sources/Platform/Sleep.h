// A wait on a precise timer of the calling thread that a cancelled token ends at once; the caller
// looks at the token afterwards. Clock::sleep waits through it; a pause that no test clock needs
// to see (a page's read loop, a retry's backoff) calls it directly.
#pragma once

#include "Platform/CancelToken.h"

#include <qcoro/qcorotask.h>

#include <chrono>

QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds delay, CancelToken token);
