/*
 * Serves the shared-desktop message channel: the constructor names the channel, runs Init and
 * fills the application table, and Init creates the socket-channel objects and opens the
 * client-ended event and the socket map. ProcessRequest takes each request text, parses it into a
 * lookup table and dispatches on its operation value to the matching handler in kOperations. A
 * missing or unknown operation is answered 455, and a std::exception is answered 500. Per-program
 * login counters are reached through the application table, which maps a client name to its
 * counter index.
 */
#include "dsclient/CVqResDsClient.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "framework/ModuleExports.h"
#include "framework/VqPeerModule.h"
#include "runtime/VqLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kBadRequestStatus = 455;
constexpr int kInternalErrorStatus = 500;
constexpr char kMalformedText[] = "Malformed Request.\n\n";
constexpr char kUnknownText[] = "Unknown Request.\n\n";
constexpr char kInternalErrorText[] = "vqstatus=500&origin=corvane&result=InternalError\n\n";
constexpr char kOperationKey[] = "operation";
constexpr std::size_t kTraceLineSize = 64;

// Application table: client program name -> index of its login counter.
constexpr const char* kAppTableRows[][2] = {{"zaravazud", "0"}, {"vncviewer", "1"}};

using Handler = void (*)(CVqResDsClient&, const VqLookupTable&, std::string_view requestText);
struct Operation {
    std::string_view name;
    Handler handler;
};

// Matched in this order, ignoring case.
constexpr Operation kOperations[] = {
    {"login", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view text) { m.Login(t, text); }},
    {"logout", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.Logout(t); }},
    {"host", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.HostSharedDesktop(t); }},
    {"stophosting", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.StopHosting(t); }},
    {"connect", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.JoinSharedDesktop(t); }},
    {"disconnect", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.Disconnect(t); }},
    {"checkdeviceinit", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.CheckDeviceInit(t); }},
    {"register", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view text) { m.Register(t, text); }},
    {"registerapp",
     [](CVqResDsClient& m, const VqLookupTable& t, std::string_view text) { m.RegisterApp(t, text); }},
    {"shutdowncorvane", [](CVqResDsClient& m, const VqLookupTable& t, std::string_view) { m.ShutdownCorvane(t); }},
};

// The size check comes first, so strncasecmp compares exactly the shared length: "LOGIN" matches
// "login", while "log" does not.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Slots start free (INVALID_SOCKET) and both app names are set before Init, because Init forms
// every object name from AppName.
CVqResDsClient::CVqResDsClient() {
    m_sockets.fill(INVALID_SOCKET);
    MsgData().SetAppName(dschannel::kAppName);
    m_DsData.SetAppName(dschannel::kAppName);
    SetInitialized(Init());
    m_appCounts.fill(0);
    for (const auto& row : kAppTableRows) m_appTable.Insert(row[0], row[1]);
    m_domain.Load();
    VqModuleLibraryLoaded();
}

CVqResDsClient::~CVqResDsClient() {
    // The library is being unloaded (or the process ends): its log and settings store go too.
    VqModuleLibraryUnloading();
}

bool CVqResDsClient::Init() {
    // The base result is checked only after the socket-channel objects are created and their names
    // logged, so these objects are made even when the base Init fails.
    const bool base = kxAsyncMsgServer::Init();
    m_DsData.CreateObjects();
    VqLog* log = VqLog::GetInstance();
    log->Log("CVqResDsClient::Init m_DsData app name", m_DsData.AppName().c_str(), kTraceLevel);
    log->Log("CVqResDsClient::Init m_DsData socket map", m_DsData.Name(DsChannelData::kSocketMem).c_str(),
             kTraceLevel);
    log->Log("CVqResDsClient::Init m_DsData socket wait event", m_DsData.Name(DsChannelData::kSocketWait).c_str(),
             kTraceLevel);
    log->Log("CVqResDsClient::Init m_DsData client contact event",
             m_DsData.Name(DsChannelData::kClientContact).c_str(), kTraceLevel);
    if (!base) return false;
    m_clientEnded = platform::NamedEvent::Open(dschannel::ObjectName(m_DsData.AppName(), dschannel::kClientEndedSuffix));
    // Without it, ended clients are still noticed at the next socket request.
    if (m_clientEnded) SetWatchEvent(&*m_clientEnded);
    else log->Log("CVqResDsClient::Init the client-ended event could not be opened", kTraceLevel);
    int error = 0;
    // The socket map is sized as dschannel::SocketMap (512 bytes). If it cannot be opened, Init
    // fails even when the base succeeded.
    if (!m_DsData.OpenMapping(m_DsData.Name(DsChannelData::kSocketMem), sizeof(dschannel::SocketMap), error)) {
        log->Log("CVqResDsClient::Init GetLastError() = ", error, kTraceLevel);
        log->Log("CVqResDsClient::Init m_DsData m_hSocketMap not created successfully!", kTraceLevel);
        return false;
    }
    return true;
}

void CVqResDsClient::Uninit() {
    // The watch event points into m_clientEnded, so it is detached before the base listener and
    // the channel objects are torn down.
    SetWatchEvent(nullptr);
    kxAsyncMsgServer::Uninit();
    m_DsData.CloseObjects();
}

int CVqResDsClient::Run(int unused) {
    const int result = kxAsyncMsgServer::Run(unused);
    // The listener has ended: the watch goes with it, while the library is still loaded.
    m_clientWatch.Stop();
    return result;
}

void CVqResDsClient::StartWatchingClients() {
    // Without the watch, ended clients are still noticed at the next socket request.
    if (m_clientEnded && !m_clientWatch.Start(&*m_clientEnded))
        VqLog::GetInstance()->Log("CVqResDsClient cannot start watching its clients", kTraceLevel);
}

void CVqResDsClient::ProcessRequest() {
    dschannel::MessageRecord* record = Record();
    if (!record) return;
    try {
        const std::string requestText = TakeRequest();
        // Every step of the request, its broker pages and relay ports included, ends within one
        // NetTimeout: clients wait longer than that, so no answer outlives the client that asked.
        RequestDeadline::Ceiling deadline{std::chrono::seconds(NetTimeoutSeconds())};
        // The module's device becomes the current one only when none is set, so a device that is
        // already current is left as it is.
        if (m_pDevice && !CurrentDevice()) SetCurrentDevice(m_pDevice);
        VqLookupTable request;
        VqPeerModule::ParseResponse(requestText.c_str(), &request);
        const std::string_view operation = request.GetValue(kOperationKey);
        char line[kTraceLineSize];
        // snprintf cuts the line to kTraceLineSize - 1 characters plus the terminator.
        std::snprintf(line, sizeof line, "CVqResDsClient Processing request for %u",
                      static_cast<unsigned>(RequestPid()));
        VqLog::GetInstance()->Log(line, kTraceLevel);
        // An empty operation value is answered 455 "Malformed Request." and no handler runs.
        if (operation.empty()) {
            Answer(kBadRequestStatus, kMalformedText);
            return;
        }
        // The first name that matches in table order wins. Login, register and registerapp also
        // receive the raw request text, while the other handlers see only the parsed table.
        for (const Operation& op : kOperations) {
            if (SameNoCase(operation, op.name)) {
                op.handler(*this, request, requestText);
                return;
            }
        }
        // A non-empty name that matches no entry gets the same 455 status with "Unknown Request.".
        Answer(kBadRequestStatus, kUnknownText);
    } catch (const std::exception& e) {
        VqLog::GetInstance()->Log("CVqResDsClient::ProcessRequest failed", e.what(), kTraceLevel);
        Answer(kInternalErrorStatus, kInternalErrorText);
    }
}

// The status word is written before the response text.
void CVqResDsClient::Answer(int status, std::string_view text) {
    WriteStatus(status);
    WriteResponse(text);
}

void CVqResDsClient::SetUserObject(const VqUser* user) {
    // The old user is dropped before the new one is built. If CopyFrom or Load throws, m_pUser
    // stays null.
    m_pUser.reset();
    auto fresh = std::make_unique<VqUser>();
    if (user) fresh->CopyFrom(*user);
    else fresh->Load();
    m_pUser = std::move(fresh);
}

std::size_t CVqResDsClient::AppIndex(std::string_view client) const {
    const std::string name(client);
    // The table value is parsed as a decimal number. Only 1 to kAppCounters - 1 select their own
    // counter, and anything else falls to counter 0. For example, "vncviewer" gives "1" and
    // counter 1, while "zaravazud" gives "0", and a value of 2 or more also lands on 0.
    const long index = std::strtol(m_appTable.GetValue(name.c_str()), nullptr, 10);
    return index > 0 && static_cast<std::size_t>(index) < kAppCounters ? static_cast<std::size_t>(index) : 0;
}

void CVqResDsClient::IncrementAppCount(std::string_view client) {
    std::int32_t& count = m_appCounts[AppIndex(client)];
    // The counter saturates at INT32_MAX instead of wrapping negative.
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
}

void CVqResDsClient::DecrementAppCount(std::string_view client) {
    std::int32_t& count = m_appCounts[AppIndex(client)];
    if (count > 0) --count;
}

// True as soon as any counter is non-zero, so a login of either program counts.
bool CVqResDsClient::IsAnyAppActive() const {
    for (std::int32_t count : m_appCounts)
        if (count != 0) return true;
    return false;
}
