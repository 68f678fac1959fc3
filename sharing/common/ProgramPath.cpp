/*
 * Walks PATH's entries in order and reports whether any of them holds an executable file, not a
 * directory, with the given name.
 */
#include "sharing/common/ProgramPath.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sharing {

bool OnPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const std::size_t end = dirs.find(':');
        const std::string_view dir = dirs.substr(0, end);
        // An empty entry, from a leading colon or from "a::b", stands for the current directory.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
        std::error_code ec;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) return true;
        // npos marks the last entry: the whole rest is dropped and the loop ends.
        dirs.remove_prefix(end == std::string_view::npos ? dirs.size() : end + 1);
    }
    return false;
}

}  // namespace sharing
