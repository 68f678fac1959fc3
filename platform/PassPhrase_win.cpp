#include <windows.h>
#include <aclapi.h>

#include <memory>

#include "platform/OwnedHandle.h"
#include "platform/PassPhraseFile.h"
#include "platform/WindowsError.h"
#include "platform/WindowsOwnerOnly.h"
#include "platform/WindowsText.h"

namespace platform::pass_phrase {

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

HANDLE H(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.Get()); }

// The system's own words for an error, without the line break it ends them with.
std::string SystemText(DWORD error) {
    const std::string text = WindowsErrorText(error);
    return text.empty() ? "error " + std::to_string(error) : text;
}

bool IsRegularFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Why the open file is not this user's alone; empty when it is. Asked of the handle, so that
// what is checked is what is read.
std::string Refusal(HANDLE file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &descriptor);
    const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    if (error != ERROR_SUCCESS || descriptor == nullptr)
        return "its owner and access list cannot be read: " + SystemText(error);
    return OwnerOnlyRefusal(descriptor, CurrentUser().Sid());
}

}  // namespace

KeyFileRead ReadKeyFile(const char* name, std::span<char> into) {
    KeyFileRead result;
    // Others may keep it open; the check below is of this very file, whatever happens to the name.
    const OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(
        ::CreateFileW(WideText(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file) {
        const DWORD error = ::GetLastError();
        result.missing = error == ERROR_FILE_NOT_FOUND;
        result.problem = std::string(name) + " cannot be opened: " + SystemText(error);
        return result;
    }
    if (!IsRegularFile(H(file))) {
        result.problem = std::string(name) + " refused: not a regular file";
        return result;
    }
    if (const std::string refusal = Refusal(H(file)); !refusal.empty()) {
        result.problem = std::string(name) + " refused: " + refusal;
        return result;
    }
    while (result.size < into.size()) {
        DWORD got = 0;
        if (!::ReadFile(H(file), into.data() + result.size, static_cast<DWORD>(into.size() - result.size), &got,
                        nullptr)) {
            result.problem = std::string(name) + " cannot be read: " + SystemText(::GetLastError());
            return result;
        }
        if (got == 0) break;
        result.size += got;
    }
    return result;
}

}  // namespace platform::pass_phrase
