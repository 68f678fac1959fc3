/*
 * Loads a companion module library by its platform file name, builds its module object through the
 * library's exports, runs the module's execute method on a request text with a tagREQUEST that
 * carries the device, and parses the answer into m_answer. UserObject reads the module's user only
 * after Execute has built the module. The destructor undoes these steps in reverse order: it frees
 * the answer, destroys the module, closes the library and lowers the use count of the device's
 * module entry, which the constructor raised when the device knew the module.
 */
#include "dsclient/CompanionCall.h"

#include <exception>
#include <string>
#include <vector>

#include "dsclient/DsClientExports.h"
#include "runtime/tagREQUEST.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"

namespace {

constexpr int kTraceLevel = 3;

}  // namespace

CompanionCall::CompanionCall(VqDevice* device, std::string_view libraryName)
    : m_request(new tagREQUEST()), m_fileName(platform::DynamicLibrary::PlatformName(libraryName)) {
    m_request->m_pDevice = device;
    if (device) m_entry = device->FindModule(m_fileName.c_str());
    if (m_entry) m_entry->ChangeUseCount(true);
}

CompanionCall::~CompanionCall() {
    // The answer text and the module object are released through the companion's own exports
    // before the library that holds those functions is closed.
    if (m_answerText && m_dealloc) m_dealloc(m_answerText);
    if (m_module && m_destroy) m_destroy(m_module);
    m_library.Close();
    if (m_entry) m_entry->ChangeUseCount(false);
}

bool CompanionCall::Execute(std::string_view requestText) {
    VqLog* log = VqLog::GetInstance();
    // Each failure below is logged and returns false, and m_answer stays unparsed.
    if (!m_library.Open(m_fileName)) {
        log->Log("CVqResDsClient companion cannot be loaded", m_library.Error().c_str(), kTraceLevel);
        return false;
    }
    // Looked up as every host does, though only the other four are called.
    m_library.Symbol(kGetModuleVersionName);
    const auto construct = m_library.Function<ConstructVqModuleFn>(kConstructVqModuleName);
    const auto destroy = m_library.Function<DestroyVqModuleFn>(kDestroyVqModuleName);
    const auto getExecute = m_library.Function<GetExecuteMethodFn>(kGetExecuteMethodName);
    const auto dealloc = m_library.Function<DeallocMemFn>(kDeallocMemName);
    if (!construct || !destroy || !getExecute || !dealloc) {
        log->Log("CVqResDsClient companion lacks a module export", m_fileName.c_str(), kTraceLevel);
        return false;
    }
    // The destroy and dealloc exports are kept only once all four are found, so after an earlier
    // return the destructor calls neither.
    m_destroy = destroy;
    m_dealloc = dealloc;
    try {
        m_module = construct();
        if (!m_module) {
            log->Log("CVqResDsClient companion made no module object", m_fileName.c_str(), kTraceLevel);
            return false;
        }
        // The method pointer is applied to m_module. A writable, NUL-terminated copy of the text
        // is passed, since requestText need not end in a terminator.
        const VqExecuteMethod execute = getExecute();
        // Execute takes a writable text.
        std::vector<char> text(requestText.begin(), requestText.end());
        text.push_back('\0');
        m_answerText = (m_module->*execute)(text.data(), m_request.get());
    } catch (...) {
        log->Log("CVqResDsClient companion raised an exception", m_fileName.c_str(), kTraceLevel);
        return false;
    }
    VqPeerModule::ParseResponse(m_answerText, &m_answer);
    return true;
}

std::optional<VqUser*> CompanionCall::UserObject() {
    // Without a module built by Execute there is no user to ask for, and a library without the
    // user export also gives nullopt.
    if (!m_module) return std::nullopt;
    const auto getUser = m_library.Function<GetUserObjectFn>(kGetUserObjectName);
    if (!getUser) return std::nullopt;
    // The companion hands out the VqUser* it holds as untyped; converting back is exact.
    return static_cast<VqUser*>(getUser(m_module));
}
