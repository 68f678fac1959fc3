#include "platform/SharedObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

constexpr mode_t kObjectMode = 0600;
// Each round either opens the object or loses a publish race to a creator whose object is
// then there; more rounds are needed only if objects keep vanishing under us.
constexpr int kMaxOpenRounds = 8;

void SetError(int* error, int value) {
    if (error) *error = value;
}

std::byte* MapShared(int fd, std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
}

// Links an unnamed file to path; fails with EEXIST when someone published first.
bool Publish(int fd, const std::string& path) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) return false;
    // No /proc: the direct form (needs CAP_DAC_READ_SEARCH).
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void SharedObject::Unmap() {
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

std::optional<SharedObject> SharedObject::Open(std::string_view name, std::size_t size,
                                               const Initialiser& init, int* error) {
    auto path = ObjectNames::SharedMemoryPath(name);
    if (!path || size == 0) {
        SetError(error, EINVAL);
        return std::nullopt;
    }
    const std::string dir(ObjectNames::kShmDir);
    for (int round = 0; round < kMaxOpenRounds; ++round) {
        UniqueFd fd(::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (fd) {
            // Only our own private object of full size: anything else may be a plant by
            // another user or the leftover of a different layout.
            struct stat st {};
            if (::fstat(fd.Get(), &st) != 0) {
                SetError(error, errno);
                return std::nullopt;
            }
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
                SetError(error, EACCES);
                return std::nullopt;
            }
            if (static_cast<std::size_t>(st.st_size) < size) {
                SetError(error, EINVAL);
                return std::nullopt;
            }
            std::byte* data = MapShared(fd.Get(), size);
            if (!data) {
                SetError(error, errno);
                return std::nullopt;
            }
            // A mapping needs no descriptor: none is kept open, so that a holder of objects made
            // again and again (a plug-in's companion loaded per call) does not run out of them.
            return SharedObject(*path, OwnedHandle(), data, size, false);
        }
        if (errno != ENOENT) {
            SetError(error, errno);
            return std::nullopt;
        }

        UniqueFd tmp(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kObjectMode));
        if (!tmp) {
            SetError(error, errno);
            return std::nullopt;
        }
        // Reserve the pages now: a full /dev/shm fails here instead of raising SIGBUS later.
        if (int rc = ::posix_fallocate(tmp.Get(), 0, static_cast<off_t>(size)); rc != 0) {
            SetError(error, rc);
            return std::nullopt;
        }
        std::byte* data = MapShared(tmp.Get(), size);
        if (!data) {
            SetError(error, errno);
            return std::nullopt;
        }
        SharedObject object(*path, OwnedHandle(tmp.Release()), data, size, true);
        if (init && !init(object.Bytes())) {
            SetError(error, ECANCELED);
            return std::nullopt;
        }
        if (Publish(static_cast<int>(object.m_handle.Get()), *path)) {
            object.m_handle.Reset();
            return object;
        }
        if (errno != EEXIST) {
            SetError(error, errno);
            return std::nullopt;
        }
        // Lost the race: open the winner's object in the next round.
    }
    SetError(error, EAGAIN);
    return std::nullopt;
}

bool SharedObject::Remove(std::string_view name) {
    auto path = ObjectNames::SharedMemoryPath(name);
    return path && ::unlink(path->c_str()) == 0;
}

}  // namespace platform
