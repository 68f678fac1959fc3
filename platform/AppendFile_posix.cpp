#include "platform/AppendFile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::size_t kErrorTextSize = 256;

int OpenFile(const char* name, int flags) { return ::open(name, O_WRONLY | O_CLOEXEC | flags, kFileMode); }

// statx with no time stamps asked for: a file whose change time was looked at gets a
// fine-grained time stamp (an inode update) on every following write.
bool Identify(int dirfd, const char* path, int flags, AppendFile::Named& out) {
    struct statx stx {};
    if (::statx(dirfd, path, flags, STATX_INO | STATX_SIZE, &stx) != 0) return false;
    out.identity.device = (std::uint64_t{stx.stx_dev_major} << 32) | stx.stx_dev_minor;
    out.identity.index = stx.stx_ino;
    out.size = stx.stx_size;
    return true;
}

}  // namespace

struct AppendFile::Native {
    UniqueFd fd;
};

AppendFile::AppendFile(std::unique_ptr<Native> native, Identity identity)
    : m_native(std::move(native)), m_identity(identity) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

std::optional<AppendFile::Named> AppendFile::LookUp(const char* name) {
    Named named;
    if (!Identify(AT_FDCWD, name, 0, named)) return std::nullopt;
    return named;
}

std::optional<AppendFile> AppendFile::Open(const char* name) {
    UniqueFd fd(OpenFile(name, O_CREAT | O_APPEND));
    Named opened;
    if (!fd || !Identify(fd.Get(), "", AT_EMPTY_PATH, opened)) return std::nullopt;
    auto native = std::make_unique<Native>();
    native->fd = std::move(fd);
    return AppendFile(std::move(native), opened.identity);
}

void AppendFile::Truncate(const char* name) { UniqueFd fd(OpenFile(name, O_CREAT | O_TRUNC)); }

// The line is gathered into one buffer and goes out in one write, so that O_APPEND places it
// whole (one write of one buffer costs less than a writev of its parts); the loop only
// finishes a short write (disk full, signal).
bool AppendFile::Write(std::span<const std::string_view> parts) {
    // A buffer per call, not per thread: a plug-in holding this code is unloaded while its
    // callers' threads live on, and a thread's buffer would be freed by code that is gone.
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string line;
    line.reserve(size);
    for (std::string_view part : parts) line.append(part);
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = ::write(m_native->fd.Get(), left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int RenameFile(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : errno; }

void RemoveFile(const char* name) { ::unlink(name); }

std::string FileErrorText(int error) {
    char buffer[kErrorTextSize];
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
