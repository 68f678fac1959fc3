#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Where this user's programs keep their data: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share (on Windows %LOCALAPPDATA%). None when the environment names no such place.
std::optional<std::filesystem::path> UserDataHome();

}  // namespace platform
