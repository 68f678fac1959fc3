/*
 * Opens files for reading on Linux, with the descriptor held in a UniqueFd inside Native, so the
 * move operations and the destructor are the defaults. LookAt follows symbolic links through stat.
 * Open writes into kind how far it got: Missing until the open works, Other until fstat shows a
 * regular file, then Regular.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace platform {

struct RegularFile::Native {
    UniqueFd fd;
};

RegularFile::RegularFile(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
RegularFile::RegularFile(RegularFile&&) noexcept = default;
RegularFile& RegularFile::operator=(RegularFile&&) noexcept = default;
RegularFile::~RegularFile() = default;

RegularFile::Look RegularFile::LookAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // A directory, FIFO or device reports size 0 but keeps its change time.
    if (!S_ISREG(st.st_mode)) return {Kind::Other, 0, st.st_mtime};
    return {Kind::Regular, static_cast<std::uint64_t>(st.st_size), st.st_mtime};
}

std::optional<RegularFile> RegularFile::Open(const std::string& path, Kind* found) {
    Kind ignored;
    // found may be null; the writes then go to a local that is thrown away.
    Kind& kind = found ? *found : ignored;
    kind = Kind::Missing;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the check after it sees
    // what was really opened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    kind = Kind::Other;
    struct stat st {};
    // fstat checks the descriptor that was opened, not the path, so a file swapped in after the
    // open cannot pass as this one.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    kind = Kind::Regular;
    auto native = std::make_unique<Native>();
    native->fd = std::move(fd);
    return RegularFile(std::move(native));
}

long RegularFile::Read(std::span<char> into) {
    for (;;) {
        const ssize_t got = ::read(m_native->fd.Get(), into.data(), into.size());
        // A read cut short by a signal is retried; any other error gives -1.
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

}  // namespace platform
