/*
 * Adds the time-out to the monotonic clock's current time and carries whole seconds out of the
 * nanosecond field.
 */
#include "platform/MonotonicDeadline.h"

#include <cstdint>

namespace platform {

timespec MonotonicDeadline(std::chrono::milliseconds timeout) {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ms = timeout.count() < 0 ? 0 : timeout.count();
    // Example: now 5 s and 900,000,000 ns, time-out 1,250 ms: nanos is 1,150,000,000, so the
    // deadline is 7 s and 150,000,000 ns.
    const std::int64_t nanos = now.tv_nsec + (ms % 1000) * 1'000'000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000 + nanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return deadline;
}

}  // namespace platform
