/*
 * Gives %LOCALAPPDATA% as the data folder; when it is unset, empty or relative there is none.
 */
#include "platform/UserDataHome.h"

#include <cstdlib>

namespace platform {

std::optional<std::filesystem::path> UserDataHome() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || !*local) return std::nullopt;
    std::filesystem::path path(local);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace platform
