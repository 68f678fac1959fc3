/*
 * POSIX build of WipeMemory, passing the work to the C library's explicit_bzero.
 */
#include "platform/WipeMemory.h"

#include <string.h>

namespace platform {

void WipeMemory(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace platform
