/*
 * Windows form: localtime_s and gmtime_s take the output first and return zero on success.
 */
#include "platform/LocalTime.h"

namespace platform {

bool LocalTime(std::time_t when, std::tm& out) { return ::localtime_s(&out, &when) == 0; }

bool UtcTime(std::time_t when, std::tm& out) { return ::gmtime_s(&out, &when) == 0; }

}  // namespace platform
