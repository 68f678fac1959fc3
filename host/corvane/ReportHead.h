#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// Reading a browser's request from its connection, bounded in time and size.
namespace reporthead {

using Clock = std::chrono::steady_clock;

// Reads more of the request before the deadline, at most limit bytes in all; false when the
// peer closed or the deadline passed (timedOut tells which).
bool ReadMore(int fd, std::string& into, std::size_t limit, Clock::time_point end, bool& timedOut);

// The head up to its empty line, at most maxHead bytes, and in pending what came after it; none
// with the status to answer (431 too long, 408 too slow, 0 the peer closed).
std::optional<std::string> ReadHead(int fd, Clock::time_point end, std::size_t maxHead, std::string& pending,
                                    int& failure);

}  // namespace reporthead
