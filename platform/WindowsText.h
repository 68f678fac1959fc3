#pragma once
// Helpers of the Windows backends only: names as the wide text the system takes and gives, and
// time-outs as its milliseconds.
#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

inline std::wstring WideText(std::string_view text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

inline std::string NarrowText(std::wstring_view text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                              nullptr);
    return out;
}

// A negative time-out counts as 0; milliseconds::max() and anything beyond what the system
// can wait for is INFINITE.
inline DWORD WaitMilliseconds(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return 0;
    if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE;
    return static_cast<DWORD>(timeout.count());
}

}  // namespace platform
