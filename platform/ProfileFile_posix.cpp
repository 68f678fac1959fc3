#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ProfileFile.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace platform::profile_file {

namespace {

constexpr mode_t kNewFileMode = 0600;
// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinkHops = 40;
constexpr std::size_t kReadStep = 64 * 1024;

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

Identity IdentityOfStat(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// The file a write replaces: the path itself or, for a symbolic link, the end of its chain (a
// relative target counts from its link's folder), so that a rename never replaces a link.
// None for a loop or a link that cannot be read.
std::optional<std::filesystem::path> WriteTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return errno == ENOENT ? std::optional(current) : std::nullopt;
        if (!S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec || target.empty()) return std::nullopt;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Reader> Reader::Open(const std::filesystem::path& path) {
    // Non-blocking: a FIFO or device never blocks the open or a read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Reader(OwnedHandle(fd.Release()), IdentityOfStat(st));
}

long long Reader::Read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_file.Get()), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::optional<Identity> IdentityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return IdentityOfStat(st);
}

bool Replace(const std::filesystem::path& original, std::string_view lockSuffix, std::string_view tempSuffix,
             const Update& update) {
    const std::optional<std::filesystem::path> target = WriteTarget(original);
    if (!target) return false;
    const std::filesystem::path& path = *target;

    const std::string lockPath = path.string() + std::string(lockSuffix);
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
    if (!lock.Valid()) return false;
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }

    std::string text;
    mode_t mode = kNewFileMode;
    if (auto in = Reader::Open(path)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
        std::string chunk(kReadStep, '\0');
        for (long long n; (n = in->Read(chunk)) != 0;) {
            if (n < 0) return false;
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    } else if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        return false;  // present but not a readable regular file: leave it alone
    }

    const std::optional<std::string> updated = update(text);
    if (!updated) return false;

    // Only the lock holder uses the temporary name, so one left by a killed writer is stale.
    const std::string tempPath = path.string() + std::string(tempSuffix);
    ::unlink(tempPath.c_str());
    UniqueFd out(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    if (!out.Valid()) return false;
    const bool written =
        ::fchmod(out.Get(), mode) == 0 && WriteAll(out.Get(), *updated) && ::fsync(out.Get()) == 0 && out.Close();
    if (!written || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.Valid()) ::fsync(d.Get());
    return true;
}

}  // namespace platform::profile_file
