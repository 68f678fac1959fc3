#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/ModuleExports.h"
#include "platform/DynamicLibrary.h"

struct tagREQUEST;

// A host's side of the module contract: load the library, find its five exports, construct
// the module object, execute requests on it, read its version, destroy it and unload. The
// destructor destroys a remaining object before the library is unloaded. Nothing here throws;
// failures are false or none, with the reason in Error().
class VqModuleHost {
public:
    VqModuleHost() = default;
    ~VqModuleHost();
    VqModuleHost(const VqModuleHost&) = delete;
    VqModuleHost& operator=(const VqModuleHost&) = delete;

    // Unloads whatever is held, then loads fileName and looks up the five exports. When one
    // is missing the library is unloaded again.
    bool Load(std::string_view fileName);
    // ConstructVqModule; a module object held already is destroyed first.
    bool Construct();
    // The answer text copied out and given back with DeallocMem; none for a null answer or
    // when there is no module object.
    std::optional<std::string> Execute(std::string_view requestText, tagREQUEST* request);
    // As above with a null request text.
    std::optional<std::string> ExecuteNullText(tagREQUEST* request);
    std::optional<std::string> Version();
    void Destroy();
    void Unload();

    bool IsLoaded() const { return m_library.IsOpen(); }
    VqPeerModule* Module() const { return m_module; }
    // Any other export of the loaded library, or null.
    void* Symbol(const char* name);
    const std::string& Error() const { return m_error; }

private:
    std::optional<std::string> Call(char* requestText, tagREQUEST* request);

    platform::DynamicLibrary m_library;
    ConstructVqModuleFn m_construct = nullptr;
    DestroyVqModuleFn m_destroy = nullptr;
    GetExecuteMethodFn m_getExecute = nullptr;
    DeallocMemFn m_dealloc = nullptr;
    GetModuleVersionFn m_version = nullptr;
    VqPeerModule* m_module = nullptr;
    std::string m_error;
};
