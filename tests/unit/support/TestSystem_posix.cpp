/*
 * Sets and clears environment variables, reads the process id, and writes a file with a chosen
 * mode on POSIX. The mode is set when the file is created, so any old file is unlinked first and
 * O_EXCL then makes a fresh one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/unit/TestSystem.h"

namespace testenv {

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnvironment(const char* name) { ::unsetenv(name); }
int ProcessId() { return static_cast<int>(::getpid()); }

bool WriteFileWithAccess(const std::string& path, const std::string& content, FileAccess access) {
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The umask may have taken bits away.
    const bool ok = ::fchmod(fd, mode) == 0 &&
                    ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The file is closed even when a step failed, and the result is false if the close or any
    // earlier step failed.
    return ::close(fd) == 0 && ok;
}

}  // namespace testenv
