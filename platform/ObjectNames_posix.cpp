#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ObjectNames.h"

namespace platform {

namespace {

constexpr mode_t kRuntimeDirMode = 0700;
constexpr std::string_view kRuntimeSubdir = "/tembrix";
constexpr std::string_view kTmpRuntimePrefix = "/tmp/tembrix-";

}  // namespace

std::string ObjectNames::DefaultNamespace() { return "u" + std::to_string(::geteuid()); }

std::string_view ObjectNames::SharedMemoryPrefix() { return "/dev/shm/"; }

std::string ObjectNames::DefaultRuntimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + std::string(kRuntimeSubdir);
    return std::string(kTmpRuntimePrefix) + std::to_string(::geteuid());
}

// A directory planted in a shared place (/tmp) by another user is refused.
bool ObjectNames::EnsurePrivateDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), kRuntimeDirMode) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        // Said truthfully by callers that report why a name cannot be used.
        errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
        return false;
    }
    if ((st.st_mode & 0777) != kRuntimeDirMode) return ::chmod(dir.c_str(), kRuntimeDirMode) == 0;
    return true;
}

}  // namespace platform
