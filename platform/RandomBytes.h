#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills out from the system's cryptographic random source; false when it cannot be read.
bool FillRandom(std::span<std::uint8_t> out);

}  // namespace platform
