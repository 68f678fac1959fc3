// The body of an upload: one file, or the debug-log bundle, byte for byte as stored.
#include "runtime/net/UploadBody.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/UniqueFd.h"

namespace {

// The settings file and the logs that tell the broker how this installation is doing.
constexpr std::array<const char*, 5> kBundleFiles = {"qix.ini", "plovant.log", "VqKxDebug.log", "VqDebug.log",
                                                     "VqDebuglog.bak"};

bool IsBundle(const char* name) { return name && std::strcmp(name, kLogBundleName) == 0; }

std::span<const char* const> FilesOf(const char*& name) {
    if (IsBundle(name)) return kBundleFiles;
    return std::span<const char* const>(&name, 1);
}

long long FileSize(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) return 0;
    return st.st_size;
}

// Every byte out, unless the peer is gone; a failure stops further sending.
bool SendAll(socket_t s, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(s, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

int GetUploadSize(const char* name) {
    long long total = 0;
    for (const char* file : FilesOf(name)) total += FileSize(file);
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int SendUploadBody(char* buffer, int size, socket_t s, const char* name) {
    return SendUploadBody(buffer, size, s, name, GetUploadSize(name));
}

int SendUploadBody(char* buffer, int size, socket_t s, const char* name, long long limit) {
    if (!buffer || size <= 0) return 0;
    long long total = 0;
    long long remaining = limit < 0 ? 0 : limit;
    bool sending = true;
    for (const char* file : FilesOf(name)) {
        if (!file) continue;
        platform::UniqueFd fd(::open(file, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        while (true) {
            // A file that grew since its size was announced is cut at the announced length.
            const std::size_t want = static_cast<std::size_t>(remaining < size ? remaining : size);
            if (want == 0) break;
            ssize_t got = ::read(fd.Get(), buffer, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) got = -1;
            total += got;
            if (got <= 0) break;
            remaining -= got;
            if (sending) sending = SendAll(s, buffer, static_cast<std::size_t>(got));
        }
    }
    if (total > INT_MAX) return INT_MAX;
    return static_cast<int>(total);
}
