/*
 * Gives the process id from getpid, and the program file by reading the /proc/self/exe link; a
 * link that cannot be read gives none.
 */
#include "platform/CurrentProcess.h"

#include <unistd.h>

#include <system_error>

namespace platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> CurrentProgramFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

}  // namespace platform
