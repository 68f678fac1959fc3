/*
 * Loads shared libraries with dlopen. Open first turns a ".dll" name into ".so" through
 * PlatformName. A bare name is then tried in the current directory and in the program's folder,
 * and otherwise handed to dlopen's own search. Every failure leaves its text in m_error, which
 * Symbol also sets when dlsym reports an error or returns null.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "platform/CurrentProcess.h"


namespace platform {

namespace {

constexpr std::string_view kWindowsSuffix = ".dll";
constexpr std::string_view kSuffix = ".so";
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

std::string LastDlError(const char* fallback) {
    const char* text = ::dlerror();
    return text ? text : fallback;
}

}  // namespace

std::string DynamicLibrary::PlatformName(std::string_view name) {
    std::string result(name);
    // The name must be longer than the suffix, so ".dll" alone stays as it is; "Net.DLL" (7 chars)
    // loses its last 4 and becomes "Net.so".
    if (name.size() > kWindowsSuffix.size() &&
        ::strncasecmp(name.data() + name.size() - kWindowsSuffix.size(), kWindowsSuffix.data(),
                      kWindowsSuffix.size()) == 0) {
        result.resize(name.size() - kWindowsSuffix.size());
        result.append(kSuffix);
    }
    return result;
}

bool DynamicLibrary::Open(std::string_view name) {
    Close();
    m_error.clear();
    const std::string file = PlatformName(name);
    if (file.empty()) {
        m_error = "empty library name";
        return false;
    }
    if (file.find('/') == std::string::npos) {
        // The installation folder, then the program's own (a system-wide installation keeps the
        // plug-ins there), win over the system's libraries; a copy found that fails to load is
        // reported as such rather than silently replaced by another one.
        std::vector<std::string> places{"./" + file};
        if (const auto self = CurrentProgramFile()) places.push_back((self->parent_path() / file).string());
        for (const std::string& place : places) {
            // Only existence is checked. A place without the file is skipped, and when no place
            // has it the bare name goes to dlopen's search below.
            if (::access(place.c_str(), F_OK) != 0) continue;
            m_handle = ::dlopen(place.c_str(), kOpenFlags);
            if (!m_handle) m_error = LastDlError("dlopen failed");
            return m_handle != nullptr;
        }
    }
    m_handle = ::dlopen(file.c_str(), kOpenFlags);
    if (!m_handle) m_error = LastDlError("dlopen failed");
    return m_handle != nullptr;
}

void DynamicLibrary::Close() {
    if (m_handle) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) {
    if (!m_handle || !name) {
        m_error = m_handle ? "no symbol name" : "no library loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (const char* text = ::dlerror()) {
        m_error = text;
        return nullptr;
    }
    if (!address) m_error = std::string(name) + ": null symbol";
    return address;
}

}  // namespace platform
