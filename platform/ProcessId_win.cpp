/*
 * Returns the Windows process id, already a 32-bit DWORD, unchanged.
 */
#include <windows.h>

#include "platform/ProcessId.h"

namespace platform {

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform
