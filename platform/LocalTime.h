#pragma once

#include <ctime>

namespace platform {

// The local time of `when`, safe to call from several threads at once; false when the system
// cannot convert it.
bool LocalTime(std::time_t when, std::tm& out);
// The same in UTC.
bool UtcTime(std::time_t when, std::tm& out);

}  // namespace platform
