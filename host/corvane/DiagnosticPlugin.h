#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/DiagnosticExports.h"
#include "framework/ModuleExports.h"
#include "platform/DynamicLibrary.h"

class VqDevice;

// The diagnostic plug-in as the host drives it: one module object made through the library's
// exports, one request at a time.
class DiagnosticPlugin {
public:
    static constexpr char kLibrary[] = "VqDiagnosticModule.dll";
    // What a host keeps of one page, and of the text the module renders beside it.
    static constexpr std::size_t kMaxKeptPage = 1024 * 1024;
    static constexpr std::size_t kMaxKeptText = 256 * 1024;
    // How often a run without a browser connection asks whether it is still wanted.
    static constexpr int kWantedCheckMillis = 250;

    struct Outcome {
        std::optional<std::string> answer;  // the module's status text (a help answer), if any
        std::size_t pageBytes = 0;          // what the module wrote to the connection itself
        bool readerLeft = false;            // the browser went away (or stopped wanting it) mid-run
    };

    // Where a run's page goes and what stops it: the module is told the reader has gone when
    // the browser closes its connection or wanted says no, and skips the checks left.
    struct Route {
        int browser = -1;                  // the page goes there; -1: nowhere
        std::string_view head;             // sent in place of the module's own head
        std::string* keep = nullptr;       // the page without the module's head, up to kMaxKeptPage
        std::function<bool()> wanted;      // asked every kWantedCheckMillis while the run goes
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
    Outcome Run(const std::string& query, VqDevice& device, const Route& route);
    const std::string& Error() const { return m_error; }

    // The checks of the running request done so far ("check\tresult\treason" lines); any thread.
    // Empty when the library has no such export.
    std::string Progress() const;
    // The next run also renders the key=value page of templateName, then had from KeptText.
    void KeepText(const char* templateName);
    std::string KeptText() const;

private:
    platform::DynamicLibrary m_library;
    VqPeerModule* m_module = nullptr;
    DestroyVqModuleFn m_destroy = nullptr;
    DeallocMemFn m_dealloc = nullptr;
    VqExecuteMethod m_execute = nullptr;
    VqDiagnosticProgressFn m_progress = nullptr;
    VqDiagnosticKeepTextFn m_keepText = nullptr;
    VqDiagnosticKeptTextFn m_keptText = nullptr;
    std::string m_error;
};
