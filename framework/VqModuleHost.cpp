/*
 * Drives a module library from the host side. Load opens the library and fills the five export
 * pointers, Construct makes the module object, Execute and Version call through those pointers,
 * and Destroy and Unload undo the steps. The export pointers are either all set or all null,
 * because a failed Load runs Unload; Call relies on this when it uses DeallocMem after
 * GetExecuteMethod. Each failure records its reason in m_error.
 */
#include "framework/VqModuleHost.h"

#include <exception>
#include <type_traits>
#include <vector>

namespace {
// The room GetModuleVersion may fill: far more than the revision text needs.
constexpr std::size_t kVersionBufferSize = kRevisionWorkSize;
}  // namespace

VqModuleHost::~VqModuleHost() {
    Unload();
}

// The function try block turns an exception raised while opening the library or building an error
// text into a false return.
bool VqModuleHost::Load(std::string_view fileName) try {
    Unload();
    m_error.clear();
    if (!m_library.Open(fileName)) {
        m_error = m_library.Error();
        return false;
    }
    bool complete = true;
    // Once one export is missing, the later lookups are skipped, so m_error names the first
    // missing export.
    auto find = [&](auto& slot, const char* name) {
        if (!complete) return;
        slot = m_library.Function<std::remove_reference_t<decltype(slot)>>(name);
        if (!slot) {
            m_error = "missing export " + std::string(name) + ": " + m_library.Error();
            complete = false;
        }
    };
    find(m_construct, kConstructVqModuleName);
    find(m_destroy, kDestroyVqModuleName);
    find(m_getExecute, kGetExecuteMethodName);
    find(m_dealloc, kDeallocMemName);
    find(m_version, kGetModuleVersionName);
    if (!complete) {
        // The reason is saved across Unload and written back afterwards.
        const std::string reason = m_error;
        Unload();
        m_error = reason;
    }
    return complete;
} catch (const std::exception& e) {
    Unload();
    m_error = e.what();
    return false;
}

bool VqModuleHost::Construct() {
    Destroy();
    // The constructor pointer is null both before any Load and after a failed one.
    if (!m_construct) {
        m_error = "no module library loaded";
        return false;
    }
    m_module = m_construct();
    if (!m_module) m_error = "ConstructVqModule returned null";
    return m_module != nullptr;
}

std::optional<std::string> VqModuleHost::Execute(std::string_view requestText, tagREQUEST* request) {
    try {
        // Execute takes a writable text; the caller's stays untouched.
        std::vector<char> text(requestText.begin(), requestText.end());
        text.push_back('\0');
        return Call(text.data(), request);
    } catch (const std::exception& e) {
        m_error = e.what();
        return std::nullopt;
    }
}

std::optional<std::string> VqModuleHost::ExecuteNullText(tagREQUEST* request) {
    return Call(nullptr, request);
}

std::optional<std::string> VqModuleHost::Call(char* requestText, tagREQUEST* request) {
    if (!m_module || !m_getExecute) {
        m_error = "no module object";
        return std::nullopt;
    }
    // The member-function pointer is fetched from the library on each call and dispatches
    // virtually on the module object.
    const VqExecuteMethod execute = m_getExecute();
    char* answer = nullptr;
    try {
        answer = (m_module->*execute)(requestText, request);
    } catch (...) {
        m_error = "Execute raised an exception";
        return std::nullopt;
    }
    // A null answer gives none and leaves m_error as it was.
    if (!answer) return std::nullopt;
    std::optional<std::string> result;
    try {
        result.emplace(answer);
    } catch (const std::exception& e) {
        m_error = e.what();
    }
    // The answer is handed back to the library even when copying it failed.
    m_dealloc(answer);
    return result;
}

std::optional<std::string> VqModuleHost::Version() {
    if (!m_version) {
        m_error = "no module library loaded";
        return std::nullopt;
    }
    char buffer[kVersionBufferSize] = {};
    m_version(buffer);
    // The last byte is forced to a terminator, so a writer that fills all 32 bytes still yields a
    // bounded text.
    buffer[sizeof buffer - 1] = '\0';
    try {
        return std::string(buffer);
    } catch (const std::exception& e) {
        m_error = e.what();
        return std::nullopt;
    }
}

void VqModuleHost::Destroy() {
    if (m_module && m_destroy) m_destroy(m_module);
    m_module = nullptr;
}

void VqModuleHost::Unload() {
    // The module object is destroyed before the library closes, because DestroyVqModule lives in
    // the library.
    Destroy();
    m_construct = nullptr;
    m_destroy = nullptr;
    m_getExecute = nullptr;
    m_dealloc = nullptr;
    m_version = nullptr;
    m_library.Close();
}

void* VqModuleHost::Symbol(const char* name) {
    void* address = m_library.Symbol(name);
    if (!address) m_error = m_library.Error();
    return address;
}
