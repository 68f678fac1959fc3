/*
 * Fills the caller's tm through the reentrant localtime_r and gmtime_r, which return null on
 * failure.
 */
#include "platform/LocalTime.h"

namespace platform {

bool LocalTime(std::time_t when, std::tm& out) { return ::localtime_r(&when, &out) != nullptr; }

bool UtcTime(std::time_t when, std::tm& out) { return ::gmtime_r(&when, &out) != nullptr; }

}  // namespace platform
