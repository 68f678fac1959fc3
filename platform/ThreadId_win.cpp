/*
 * Gives the calling thread's Windows thread id, read on every call.
 */
#include <windows.h>

#include "platform/ThreadId.h"

namespace platform {

int CurrentThreadId() { return static_cast<int>(::GetCurrentThreadId()); }

}  // namespace platform
