/*
 * Windows build of WipeMemory, passing the work to SecureZeroMemory from windows.h.
 */
#include "platform/WipeMemory.h"

#include <windows.h>

namespace platform {

void WipeMemory(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

}  // namespace platform
