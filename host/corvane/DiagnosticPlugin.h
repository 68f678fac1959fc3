#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/ModuleExports.h"
#include "platform/DynamicLibrary.h"

class VqDevice;

// The diagnostic plug-in as the host drives it: one module object made through the library's
// exports, one request at a time.
class DiagnosticPlugin {
public:
    static constexpr char kLibrary[] = "VqDiagnosticModule.so";

    struct Outcome {
        std::optional<std::string> answer;  // the module's status text (a help answer), if any
        std::size_t pageBytes = 0;          // what the module wrote to the connection itself
    };

    DiagnosticPlugin() = default;
    ~DiagnosticPlugin();
    DiagnosticPlugin(const DiagnosticPlugin&) = delete;
    DiagnosticPlugin& operator=(const DiagnosticPlugin&) = delete;

    // False with Error() set when the library or its module cannot be had.
    bool Start();
    // Runs one request whose page goes to socket; the caller serialises calls. With pageHead
    // given, it is sent in place of the module's own head (a server's head with its headers).
    Outcome Run(const std::string& query, int socket, VqDevice& device, std::string_view pageHead = {});
    const std::string& Error() const { return m_error; }

private:
    platform::DynamicLibrary m_library;
    VqPeerModule* m_module = nullptr;
    DestroyVqModuleFn m_destroy = nullptr;
    DeallocMemFn m_dealloc = nullptr;
    VqExecuteMethod m_execute = nullptr;
    std::string m_error;
};
