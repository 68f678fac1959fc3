#include "platform/ObjectNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr mode_t kRuntimeDirMode = 0700;
constexpr std::string_view kRuntimeSubdir = "/tembrix";
constexpr std::string_view kTmpRuntimePrefix = "/tmp/tembrix-";

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

// Makes dir if missing and accepts it only as a real directory of ours that nobody else can
// enter: a directory planted in a shared place (/tmp) by another user is refused.
bool EnsurePrivateDir(const std::string& dir) {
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

}  // namespace

std::string ObjectNames::Namespace() {
    if (const char* ns = NonEmptyEnv("VQ_OBJECT_NAMESPACE")) {
        if (auto escaped = Escape(ns)) {
            // '.' separates namespace and name: escaped here so that no two pairs meet.
            std::string out;
            for (char c : *escaped) {
                if (c == '.') out.append("%2E");
                else out.push_back(c);
            }
            return out;
        }
    }
    std::string user("u");
    user.append(std::to_string(::geteuid()));
    return user;
}

std::optional<std::string> ObjectNames::Escape(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '\0': return std::nullopt;
            case '%': out += "%25"; break;
            case '/': out += "%2F"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> ObjectNames::SharedMemoryPath(std::string_view name) {
    auto escaped = Escape(name);
    if (!escaped) return std::nullopt;
    std::string file(kPrefix);
    file.append(Namespace()).append(".").append(*escaped);
    if (file.size() > kMaxFileName) return std::nullopt;
    std::string path(kShmDir);
    path.append("/").append(file);
    return path;
}

std::optional<std::string> ObjectNames::RuntimeDir() {
    std::string dir;
    if (const char* own = NonEmptyEnv("VQ_RUNTIME_DIR")) {
        dir = own;
    } else if (const char* xdg = NonEmptyEnv("XDG_RUNTIME_DIR")) {
        dir = std::string(xdg) + std::string(kRuntimeSubdir);
    } else {
        dir = std::string(kTmpRuntimePrefix) + std::to_string(::geteuid());
    }
    if (!EnsurePrivateDir(dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> ObjectNames::RuntimeSubdir(std::string_view name) {
    auto runtime = RuntimeDir();
    if (!runtime) return std::nullopt;
    std::string dir = *runtime + "/" + std::string(name);
    if (!EnsurePrivateDir(dir)) return std::nullopt;
    return dir;
}

}  // namespace platform
