#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// The calling process's id, as other processes name it.
std::uint32_t CurrentProcessId();
// The file of the running program; none when the system cannot tell.
std::optional<std::filesystem::path> CurrentProgramFile();

}  // namespace platform
