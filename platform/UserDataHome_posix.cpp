#include "platform/UserDataHome.h"

#include <cstdlib>

namespace platform {

std::optional<std::filesystem::path> UserDataHome() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

}  // namespace platform
