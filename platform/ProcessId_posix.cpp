/*
 * Returns getpid on Linux as an unsigned 32-bit number.
 */
#include <unistd.h>

#include "platform/ProcessId.h"

namespace platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform
