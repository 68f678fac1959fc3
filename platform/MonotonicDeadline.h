#pragma once

#include <chrono>
#include <ctime>

namespace platform {

// The CLOCK_MONOTONIC time `timeout` from now (a negative timeout counts as 0), for the
// absolute time-outs of futex and robust-mutex waits. Linux only (MonotonicDeadline_posix.cpp):
// just the Linux forms of NamedMutex and NamedEvent use it; their Windows forms hand
// WaitMilliseconds (WindowsText.h) to the system's own waits.
timespec MonotonicDeadline(std::chrono::milliseconds timeout);

}  // namespace platform
