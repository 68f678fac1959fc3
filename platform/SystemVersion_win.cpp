/*
 * Reads the Windows version through RtlGetVersion, looked up at run time in ntdll, and gives 0.0
 * when it cannot.
 */
#include "platform/SystemVersion.h"

#include <windows.h>

namespace platform {

SystemVersion CurrentSystemVersion() {
    // GetVersionEx reports what the program's manifest claims; ntdll tells the truth.
    using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto getVersion =
        ntdll ? reinterpret_cast<GetVersionFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns a status code, and only 0 counts as success.
    if (!getVersion || getVersion(&info) != 0) return {};
    return {static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion)};
}

}  // namespace platform
