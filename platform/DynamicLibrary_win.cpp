/*
 * Loads libraries with LoadLibraryExA. Names stay as given, since PlatformName changes nothing
 * here. A name with no slash or backslash is first looked for as ".\name" in the current
 * directory. A name with a path, or one not found there, goes to LoadLibraryExA as it is. Each
 * failure stores the call, the system's error number and, when there is one, its message in
 * m_error.
 */
#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/WindowsError.h"

namespace platform {

namespace {

std::string LastErrorText(const std::string& what) {
    const DWORD code = ::GetLastError();
    // Reads as "what failed (code)", with ": message" added only when WindowsErrorText returns
    // text.
    std::string result = what + " failed (" + std::to_string(code) + ")";
    if (const std::string message = WindowsErrorText(code); !message.empty()) result += ": " + message;
    return result;
}

}  // namespace

std::string DynamicLibrary::PlatformName(std::string_view name) { return std::string(name); }

bool DynamicLibrary::Open(std::string_view name) {
    Close();
    m_error.clear();
    const std::string file = PlatformName(name);
    if (file.empty()) {
        m_error = "empty library name";
        return false;
    }
    HMODULE module = nullptr;
    if (file.find_first_of("/\\") == std::string::npos) {
        // The installation folder wins over the system's libraries, and a copy there that fails
        // to load is reported as such; its own imports are looked for beside it.
        const std::string local = ".\\" + file;
        // Only existence is tested; when the file is absent, the bare name is handed to
        // LoadLibraryExA's own search below.
        if (::GetFileAttributesA(local.c_str()) != INVALID_FILE_ATTRIBUTES) {
            module = ::LoadLibraryExA(local.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!module) m_error = LastErrorText("LoadLibrary " + local);
            m_handle = reinterpret_cast<void*>(module);
            return module != nullptr;
        }
    }
    module = ::LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) m_error = LastErrorText("LoadLibrary " + file);
    m_handle = reinterpret_cast<void*>(module);
    return module != nullptr;
}

void DynamicLibrary::Close() {
    if (m_handle) {
        ::FreeLibrary(reinterpret_cast<HMODULE>(m_handle));
        m_handle = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) {
    if (!m_handle || !name) {
        m_error = m_handle ? "no symbol name" : "no library loaded";
        return nullptr;
    }
    FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(m_handle), name);
    if (!address) {
        m_error = LastErrorText("GetProcAddress " + std::string(name));
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

}  // namespace platform
