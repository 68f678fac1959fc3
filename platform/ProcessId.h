#pragma once

#include <cstdint>

namespace platform {

// This process's id as the system numbers processes: what other processes name it by.
std::uint32_t CurrentProcessId();

}  // namespace platform
