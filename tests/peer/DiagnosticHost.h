#pragma once
// The diagnostic plug-in as tests and benchmarks drive it: loaded by path (VQ_DIAGNOSTIC_PLUGIN),
// one module object, each request run with one end of a socketpair as the browser's connection.
#include <dlfcn.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/ModuleExports.h"
#include "platform/UniqueFd.h"
#include "runtime/tagREQUEST.h"
#include "tests/unit/ScriptedPeer.h"

#ifndef VQ_DIAGNOSTIC_PLUGIN
#error "VQ_DIAGNOSTIC_PLUGIN must name the diagnostic plug-in"
#endif

class VqDevice;

namespace peers {

class DiagnosticHost {
public:
    // None when the library or its module cannot be had (error says why).
    static std::unique_ptr<DiagnosticHost> Load(std::string* error = nullptr) {
        auto host = std::unique_ptr<DiagnosticHost>(new DiagnosticHost());
        host->m_library = ::dlopen(VQ_DIAGNOSTIC_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!host->m_library) {
            if (error) *error = ::dlerror();
            return nullptr;
        }
        auto construct = reinterpret_cast<ConstructVqModuleFn>(::dlsym(host->m_library, kConstructVqModuleName));
        host->m_destroy = reinterpret_cast<DestroyVqModuleFn>(::dlsym(host->m_library, kDestroyVqModuleName));
        auto method = reinterpret_cast<GetExecuteMethodFn>(::dlsym(host->m_library, kGetExecuteMethodName));
        host->m_dealloc = reinterpret_cast<DeallocMemFn>(::dlsym(host->m_library, kDeallocMemName));
        if (!construct || !host->m_destroy || !method || !host->m_dealloc) {
            if (error) *error = "an export is missing";
            return nullptr;
        }
        host->m_execute = method();
        host->m_module = construct();
        if (!host->m_module && error) *error = "no module object";
        return host->m_module ? std::move(host) : nullptr;
    }
    ~DiagnosticHost() {
        if (m_module) m_destroy(m_module);
        if (m_library) ::dlclose(m_library);
    }
    DiagnosticHost(const DiagnosticHost&) = delete;
    DiagnosticHost& operator=(const DiagnosticHost&) = delete;

    // What the browser received for one request with device as the request's device; the
    // module's answer text (a help answer), when there is one, goes to answer. atStart gets the
    // browser's end before the request runs (a browser that leaves closes it).
    std::string Page(const std::string& query, VqDevice* device, std::optional<std::string>* answer = nullptr,
                     const std::function<void(platform::UniqueFd& browser)>& atStart = {}) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
        platform::UniqueFd module(ends[0]), browser(ends[1]);
        auto request = std::make_unique<tagREQUEST>();
        request->m_socket = static_cast<std::uint32_t>(module.Get());
        request->m_pDevice = device;
        if (atStart) atStart(browser);
        std::string text = query;
        char* text_answer = (m_module->*m_execute)(text.data(), request.get());
        if (answer) *answer = text_answer ? std::optional<std::string>(text_answer) : std::nullopt;
        m_dealloc(text_answer);
        module.Reset();
        return browser ? testpeer::ReadUntil(browser.Get(), "", 1 << 20) : std::string();
    }

private:
    DiagnosticHost() = default;
    void* m_library = nullptr;
    VqPeerModule* m_module = nullptr;
    DestroyVqModuleFn m_destroy = nullptr;
    DeallocMemFn m_dealloc = nullptr;
    VqExecuteMethod m_execute = nullptr;
};

}  // namespace peers
