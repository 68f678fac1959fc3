#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/ShellOpen.h"
#include "platform/WindowsError.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

// The shell may hand the target to an extension that needs COM on the calling thread.
class ComForThisCall {
public:
    ComForThisCall() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisCall() {
        if (m_ok) ::CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
    bool m_ok;
};

}  // namespace

int ShellOpen(const std::string& target) {
    if (target.empty() || target.find('\0') != std::string::npos) return ENOENT;
    const std::wstring file = WideText(target);
    ComForThisCall com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box of the shell's own: the caller tells the user, with SystemErrorText.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) return 0;
    return ErrnoFromWindows(::GetLastError());
}

StartOutcome ShellOpenWatched(const std::string& target) { return {ShellOpen(target), std::nullopt}; }

}  // namespace platform
