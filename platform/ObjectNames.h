#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where named objects live. Shared-memory objects are "/dev/shm/vq.<ns>.<name>" (on Windows
// "Local\vq.<ns>.<name>"), where ns is $VQ_OBJECT_NAMESPACE or this user's default, so that
// each user (and each test) has its own objects. Sockets and other per-user files go in the
// runtime directory.
class ObjectNames {
public:
    static constexpr std::string_view kShmDir = "/dev/shm";
    static constexpr std::string_view kPrefix = "vq.";
    // One path component under /dev/shm: longer names are refused, not cut, so that two
    // different names never meet in one object.
    static constexpr std::size_t kMaxFileName = 255;

    // The namespace in force now (read from the environment at every call).
    static std::string Namespace();
    // A name as one file-name component: '%', '/' and '\' are escaped as %25, %2F and %5C, so
    // that no name can climb out of the directory or stand for another. None for empty names or
    // names holding a NUL.
    static std::optional<std::string> Escape(std::string_view name);
    // SharedMemoryPrefix() + "vq.<ns>.<name>", or none when the name cannot be used.
    static std::optional<std::string> SharedMemoryPath(std::string_view name);
    // The runtime directory, created with mode 0700 when missing. None when it cannot be
    // made or is not a private directory of this user.
    static std::optional<std::string> RuntimeDir();
    // The runtime directory's name, neither made nor checked; empty when there is none. For
    // reaching another process's socket there, whose owner is checked on connecting instead.
    static std::string RuntimeDirName();
    // A private (0700) directory of that name inside the runtime directory, made when missing.
    static std::optional<std::string> RuntimeSubdir(std::string_view name);

private:
    // This user's namespace when none is set: "u<uid>", or "s<session>" on Windows.
    static std::string DefaultNamespace();
    // What a shared-memory name starts with: "/dev/shm/", or "Local\\" on Windows.
    static std::string_view SharedMemoryPrefix();
    // The runtime directory when the environment names none.
    static std::string DefaultRuntimeDir();
    // Makes dir if missing; true only for a directory of this user that nobody else can enter.
    static bool EnsurePrivateDir(const std::string& dir);
};

}  // namespace platform
