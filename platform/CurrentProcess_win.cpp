/*
 * Gives the process id and the path of the running program's module file as the system reports it.
 */
#include "platform/CurrentProcess.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// Long paths reach 32767 characters; the buffer grows up to that.
constexpr DWORD kMaxPath = 32768;

}  // namespace

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::optional<std::filesystem::path> CurrentProgramFile() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return std::nullopt;
        // A result equal to the buffer size means the name was cut, so the buffer doubles: 260,
        // 520, and so on up to 33280, the last size tried before giving none.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        if (name.size() >= kMaxPath) return std::nullopt;
        name.resize(name.size() * 2);
    }
}

}  // namespace platform
