#pragma once

namespace platform {

// The kernel's numeric id of the calling thread (what tools such as top and gdb show).
int CurrentThreadId();

}  // namespace platform
