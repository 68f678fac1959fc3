/*
 * Builds the names of per-user objects. Escape turns any name into one file-name component.
 * Namespace picks the namespace from VQ_OBJECT_NAMESPACE or the per-system default, and
 * SharedMemoryPath joins prefix, namespace and escaped name under a length limit. RuntimeDir and
 * RuntimeSubdir take a directory name and have the per-system EnsurePrivateDir create and check it
 * before returning it. The environment is read at every call and nothing is kept between calls.
 */
#include "platform/ObjectNames.h"

#include <cstdlib>

namespace platform {

namespace {

// Treats a variable set to the empty string like an unset one, so both fall back to the default.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

}  // namespace

std::string ObjectNames::Namespace() {
    if (const char* ns = NonEmptyEnv("VQ_OBJECT_NAMESPACE")) {
        if (auto escaped = Escape(ns)) {
            // '.' separates namespace and name: escaped here so that no two pairs meet.
            std::string out;
            // Runs after Escape, so a '%' in the namespace is already %25; for example "a.b"
            // becomes "a%2Eb" and "a%2Eb" becomes "a%252Eb", and the two never meet.
            for (char c : *escaped) {
                if (c == '.') out.append("%2E");
                else out.push_back(c);
            }
            return out;
        }
    }
    // Reached when the variable is unset or empty.
    return DefaultNamespace();
}

std::optional<std::string> ObjectNames::Escape(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
            // A NUL would cut the name short wherever it is passed as a C string, so such names
            // are refused rather than truncated.
            case '\0': return std::nullopt;
            case '%': out += "%25"; break;
            case '/': out += "%2F"; break;
            // Windows object names use it as their separator.
            case '\\': out += "%5C"; break;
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
    // The limit counts "vq.", namespace, dot and escaped name, but not the "/dev/shm/" prefix
    // added after it; with namespace "u1000" that leaves 255 - 3 - 5 - 1 = 246 characters for the
    // escaped name.
    if (file.size() > kMaxFileName) return std::nullopt;
    std::string path(SharedMemoryPrefix());
    path.append(file);
    return path;
}

std::string ObjectNames::RuntimeDirName() {
    const char* own = NonEmptyEnv("VQ_RUNTIME_DIR");
    return own ? std::string(own) : DefaultRuntimeDir();
}

std::optional<std::string> ObjectNames::RuntimeDir() {
    std::string dir = RuntimeDirName();
    // An empty name, as on Windows without LOCALAPPDATA, gives none without touching the file
    // system.
    if (dir.empty() || !EnsurePrivateDir(dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> ObjectNames::RuntimeSubdir(std::string_view name) {
    auto runtime = RuntimeDir();
    if (!runtime) return std::nullopt;
    // The name is joined as given, without Escape, and the result is checked by EnsurePrivateDir
    // in the same way as its parent.
    std::string dir = *runtime + "/" + std::string(name);
    if (!EnsurePrivateDir(dir)) return std::nullopt;
    return dir;
}

}  // namespace platform
