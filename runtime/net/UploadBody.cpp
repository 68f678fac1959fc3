// The body of an upload: one file, or the debug-log bundle, byte for byte as stored.
#include "runtime/net/UploadBody.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"
#include "runtime/VqLog.h"

namespace {

// The settings file and the logs that tell the broker how this installation is doing.
constexpr std::array<const char*, 5> kBundleFiles = {"qix.ini", "plovant.log", "VqKxDebug.log", "VqDebug.log",
                                                     "VqDebuglog.bak"};

bool IsBundle(const char* name) { return name && std::strcmp(name, kLogBundleName) == 0; }

std::span<const char* const> FilesOf(const char*& name) {
    if (IsBundle(name)) return kBundleFiles;
    return std::span<const char* const>(&name, 1);
}

constexpr int kErrorLevel = 1;

void LogRefused(const char* path) {
    VqLog::GetInstance()->Log("Upload refused, not a regular file", path, kErrorLevel);
}

// Size of a regular file, 0 for a missing one, none for anything else (a FIFO or device
// could block the upload for ever or never end).
std::optional<long long> RegularFileSize(const char* path) {
    if (!path) return 0;
    const platform::RegularFile::Look look = platform::RegularFile::LookAt(path);
    if (look.kind == platform::RegularFile::Kind::Other) return std::nullopt;
    return static_cast<long long>(look.size);
}

// Every byte out, unless the peer is gone; a failure stops further sending.
bool SendAll(socket_t s, const char* data, std::size_t length) {
    while (length > 0) {
        const long sent = platform::sockets::Send(s, data, length, false);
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
    for (const char* file : FilesOf(name)) {
        const std::optional<long long> size = RegularFileSize(file);
        if (!size) {
            LogRefused(file);
            return -1;
        }
        total += *size;
    }
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int SendUploadBody(char* buffer, int size, socket_t s, const char* name) {
    return SendUploadBody(buffer, size, s, name, GetUploadSize(name));
}

int SendUploadBody(char* buffer, int size, socket_t s, const char* name, long long limit) {
    if (!buffer || size <= 0) return 0;
    // Every file is opened and checked before a byte goes out; a missing one is skipped.
    std::vector<platform::RegularFile> files;
    for (const char* file : FilesOf(name)) {
        if (!file) continue;
        platform::RegularFile::Kind kind{};
        std::optional<platform::RegularFile> opened = platform::RegularFile::Open(file, &kind);
        if (kind == platform::RegularFile::Kind::Other) {
            LogRefused(file);
            return -1;
        }
        if (opened) files.push_back(std::move(*opened));
    }
    long long total = 0;
    long long remaining = limit < 0 ? 0 : limit;
    bool sending = true;
    for (platform::RegularFile& file : files) {
        while (true) {
            // A file that grew since its size was announced is cut at the announced length.
            const std::size_t want = static_cast<std::size_t>(remaining < size ? remaining : size);
            if (want == 0) break;
            const long got = file.Read(std::span<char>(buffer, want));
            total += got;
            if (got <= 0) break;
            remaining -= got;
            if (sending) sending = SendAll(s, buffer, static_cast<std::size_t>(got));
        }
    }
    if (total > INT_MAX) return INT_MAX;
    return static_cast<int>(total);
}
