/*
 * Writes the file on Windows in the same way. A temporary is created new beside the target,
 * written with one WriteFile, closed, then moved over the target with MoveFileExW. A failure
 * deletes the temporary and describes the Windows error through its errno text.
 */
#include "platform/PrivateFile.h"

#include <windows.h>

#include "platform/OwnedHandle.h"
#include "platform/StartProgram.h"
#include "platform/WindowsError.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

std::string Failure(const std::string& name) {
    return name + ": " + SystemErrorText(ErrnoFromWindows(::GetLastError()));
}

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view text, std::string& error) {
    const std::wstring target = WideText(path);
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    // Share mode 0 keeps others from opening the temporary while it is written, and CREATE_NEW
    // fails if a file of that name is already there.
    HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = Failure(path + ".tmp");
        return false;
    }
    bool written = false;
    {
        // The block closes the handle before the move, which would otherwise act on a file still
        // held open without sharing.
        OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(h));
        DWORD n = 0;
        // A short write, with n below the text's size, counts as a failure.
        written = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    }
    if (!written || !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = Failure(path);
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
