#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "framework/ModuleExports.h"
#include "framework/VqLookupTable.h"
#include "platform/DynamicLibrary.h"

class VqDevice;
class VqModuleEntry;
class VqUser;
struct tagREQUEST;

// One call of a companion module, which is loaded for this call only. Construction makes the
// request record and raises the use count of the device's entry for the library; Execute
// loads the library, runs one request and parses the answer; destruction gives the answer
// back, destroys the companion's object, unloads it, lowers the use count and frees the record.
class CompanionCall {
public:
    // libraryName is the system's name ("VqLoginModule.dll"); the platform's file is loaded.
    CompanionCall(VqDevice* device, std::string_view libraryName);
    ~CompanionCall();
    CompanionCall(const CompanionCall&) = delete;
    CompanionCall& operator=(const CompanionCall&) = delete;

    // False, with nothing of the companion called, when it cannot be loaded, lacks an export
    // that the call needs, or cannot make its module object.
    bool Execute(std::string_view requestText);
    // The companion's answer as a table; empty for a null answer.
    const VqLookupTable& Answer() const { return m_answer; }
    // The companion's GetUserObject for its module object: none when it exports none, else
    // what it returned (possibly null).
    std::optional<VqUser*> UserObject();

private:
    std::unique_ptr<tagREQUEST> m_request;
    VqModuleEntry* m_entry = nullptr;
    std::string m_fileName;
    platform::DynamicLibrary m_library;
    DestroyVqModuleFn m_destroy = nullptr;
    DeallocMemFn m_dealloc = nullptr;
    VqPeerModule* m_module = nullptr;
    char* m_answerText = nullptr;
    VqLookupTable m_answer;
};
