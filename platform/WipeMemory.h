#pragma once

#include <cstddef>

namespace platform {

// Overwrites size bytes at data with zeros in a way the compiler may not drop, for secrets
// about to be freed.
void WipeMemory(void* data, std::size_t size);

}  // namespace platform
