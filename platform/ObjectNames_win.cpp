#include <windows.h>

#include <cstdlib>

#include "platform/ObjectNames.h"

namespace platform {

std::string ObjectNames::DefaultNamespace() {
    // "Local\" objects are already this session's own; the session's number keeps names apart
    // where a namespace shows in a file name.
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return "s" + std::to_string(session);
}

std::string_view ObjectNames::SharedMemoryPrefix() { return "Local\\"; }

std::string ObjectNames::DefaultRuntimeDir() {
    // The user's own application data, which other users cannot read.
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || !*local) return {};
    const std::string base = std::string(local) + "/Tembrix";
    ::CreateDirectoryA(base.c_str(), nullptr);
    return base + "/run";
}

bool ObjectNames::EnsurePrivateDir(const std::string& dir) {
    if (!::CreateDirectoryA(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = ::GetFileAttributesA(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace platform
