#pragma once
// Helpers of the Windows backends only: a Windows error as the errno-like code the services
// return, and an errno as the Windows error whose text the user should read.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/WindowsText.h"

namespace platform {

struct WindowsErrno {
    DWORD windows;
    int errnoValue;
};

// The first pair of an errno is the Windows error its text comes from.
inline constexpr WindowsErrno kWindowsErrnos[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},         {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},      {ERROR_EXE_MACHINE_TYPE_MISMATCH, ENOEXEC},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_PARAMETER, EINVAL},    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},  {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},       {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_INVALID_HANDLE, EBADF},        {ERROR_TIMEOUT, ETIMEDOUT},
};

// A Windows error with no errno of its own is given negated, so that its text stays readable.
inline int ErrnoFromWindows(DWORD error) {
    for (const auto& pair : kWindowsErrnos) {
        if (pair.windows == error) return pair.errnoValue;
    }
    if (error == 0 || error > static_cast<DWORD>(INT_MAX)) return EIO;
    return -static_cast<int>(error);
}

// The Windows error an errno-like code stands for, when there is one.
inline std::optional<DWORD> WindowsErrorOf(int error) {
    if (error < 0) return static_cast<DWORD>(-static_cast<long long>(error));
    for (const auto& pair : kWindowsErrnos) {
        if (pair.errnoValue == error) return pair.windows;
    }
    return std::nullopt;
}

// The system's own words for a Windows error, as strerror gives them: no line end, no final
// period. Empty when the system has none.
inline std::string WindowsErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", buffer ? length : 0);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return NarrowText(text);
}

}  // namespace platform
