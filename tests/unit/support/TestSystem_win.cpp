#include <windows.h>
#include <sddl.h>

#include <cstdlib>

#include "platform/WindowsOwnerOnly.h"
#include "tests/unit/TestSystem.h"

namespace testenv {

// Through the C runtime, which getenv reads, and so also into the system's block for children.
void SetEnvironment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
void UnsetEnvironment(const char* name) { ::_putenv_s(name, ""); }
int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

bool WriteFileWithAccess(const std::string& path, const std::string& content, FileAccess access) {
    char* me = nullptr;
    if (!::ConvertSidToStringSidA(platform::CurrentUser().Sid(), &me)) return false;
    std::string sddl = std::string("D:P(A;;FA;;;") + me + ")(A;;FA;;;SY)(A;;FA;;;BA)";
    ::LocalFree(me);
    if (access == FileAccess::EveryoneReads) sddl += "(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    // The access list is given at creation: a file already there would keep its own.
    ::DeleteFileA(path.c_str());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) &&
                    wrote == content.size();
    return ::CloseHandle(file) && ok;
}

}  // namespace testenv
