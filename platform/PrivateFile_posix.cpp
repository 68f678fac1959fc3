/*
 * Writes a whole file through a temporary beside the target. It creates the temporary exclusively,
 * forces mode 0600, writes everything, closes it and renames it over the path. On any failure the
 * temporary is removed.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace platform {

namespace {

constexpr mode_t kOwnerOnly = 0600;

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view text, std::string& error) {
    // The pid in the name keeps two processes writing the same path from sharing one temporary;
    // O_EXCL makes a leftover of the same name fail instead of being reused.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
    if (!fd) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // The creation mode passes through the umask; the file is made private whatever it is.
    const bool written = ::fchmod(fd.Get(), kOwnerOnly) == 0 && WriteAll(fd.Get(), text) && fd.Close();
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
