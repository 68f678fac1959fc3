/*
 * Opens the key file and checks the descriptor with fstat before reading anything. It must be a
 * regular file owned by the effective user with no group or other permission bits, and only then
 * is it read up to the span's size.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PassPhraseFile.h"
#include "platform/UniqueFd.h"

namespace platform::pass_phrase {

KeyFileRead ReadKeyFile(const char* name, std::span<char> into) {
    KeyFileRead result;
    // O_NONBLOCK keeps open from hanging on a FIFO placed under the name, and O_NOCTTY stops a
    // terminal device from becoming the controlling terminal.
    const UniqueFd fd(::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        const int err = errno;
        // Only ENOENT counts as missing, so that Load can say neither source exists; any other
        // error, such as EACCES, is reported as a problem.
        result.missing = err == ENOENT;
        result.problem = std::string(name) + " cannot be opened: " + ::strerror(err);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.problem = std::string(name) + " refused: not a regular file";
        return result;
    }
    if (st.st_uid != ::geteuid()) {
        result.problem = std::string(name) + " refused: not owned by this user";
        return result;
    }
    // 077 covers every group and other bit: mode 0640 leaves 040 and is refused, while 0600 and
    // 0400 pass.
    if ((st.st_mode & 077) != 0) {
        result.problem = std::string(name) + " refused: others may access it (mode must be 0600 or stricter)";
        return result;
    }
    // Reads until the span is full or end of file; a longer file is not an error here, and the
    // caller judges its length.
    while (result.size < into.size()) {
        const ssize_t n = ::read(fd.Get(), into.data() + result.size, into.size() - result.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.problem = std::string(name) + " cannot be read: " + ::strerror(errno);
            return result;
        }
        if (n == 0) break;
        result.size += static_cast<std::size_t>(n);
    }
    return result;
}

}  // namespace platform::pass_phrase
