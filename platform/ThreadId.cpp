#include "platform/ThreadId.h"

#include <unistd.h>

namespace platform {

// Not cached: a cached value would be wrong in the child after fork().
int CurrentThreadId() { return static_cast<int>(::gettid()); }

}  // namespace platform
