/*
 * Implements the request path the companion modules share. Execute cleans up the request text,
 * parses it into the CGI values and takes the device from the request record. While that device is
 * the current one, it hands control to the subclass's Answer and returns the answer as a malloc'd
 * copy. Each object adds itself to a per-library registry when built and removes itself when
 * destroyed, so UserOf can map a host's pointer back to a live object. Answer uses AskBroker for a
 * single broker fetch and TakeUser to keep the user the broker named; Execute clears that user at
 * the start of each request.
 */
#include "companions/common/VqCompanionModule.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "companions/common/LiveModules.h"
#include "companions/common/StatusText.h"
#include "runtime/tagREQUEST.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kErrorLevel = 1;
constexpr char kPagePrefix[] = "/pyrn/";
constexpr char kPageSuffix[] = ".jsp?";

// The copy is malloc'd and includes the terminator (size + 1 bytes), so it must be released with
// free; the result is null when allocation fails.
char* MallocCopy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The host's device is the network layer's for the length of one call: the library may be
// kept loaded while the device goes away.
class CurrentDeviceScope {
public:
    // The scope takes the device only when no current device is set. Otherwise m_device stays null
    // and the destructor forgets nothing, so an outer owner keeps its device.
    explicit CurrentDeviceScope(VqDevice* device) : m_device(CurrentDevice() ? nullptr : device) {
        if (m_device) SetCurrentDevice(m_device);
    }
    ~CurrentDeviceScope() {
        if (m_device) ForgetCurrentDevice(m_device);
    }
    CurrentDeviceScope(const CurrentDeviceScope&) = delete;
    CurrentDeviceScope& operator=(const CurrentDeviceScope&) = delete;

private:
    VqDevice* m_device;
};

// This library's module objects; GetUserObject answers for these alone.
LiveModules<VqCompanionModule>& Live() {
    // A function-local static is built on first use, so module objects built during other files'
    // static initialisation still find it.
    static LiveModules<VqCompanionModule> live;
    return live;
}

}  // namespace

VqCompanionModule::VqCompanionModule() { Live().Add(this); }

VqCompanionModule::~VqCompanionModule() { Live().Remove(this); }

// Without a request record there is no answer text at all: the result is null, not a status.
char* VqCompanionModule::Execute(char* requestText, void* request) {
    if (!request) {
        Trace("refused a request without a record");
        return nullptr;
    }
    try {
        auto* record = static_cast<tagREQUEST*>(request);
        SetRequestObj(record);
        // An earlier request's user is dropped first, so User() only reports a user that this
        // request's broker reply named.
        m_user.reset();
        // The empty line that ends a request is no part of its last value; a line end inside
        // separates pairs, as "&" does.
        std::string text = requestText ? requestText : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Example: "operation=login\r\nusername=ann\r\n\r\n" first loses its trailing line ends,
        // then its inner "\r\n" becomes "&&", giving "operation=login&&username=ann".
        for (char& c : text)
            if (c == '\n' || c == '\r') c = '&';
        DeallocStrings();
        ParseString(text.c_str());

        VqDevice* device = record->m_pDevice;
        // Without a device there is no broker to ask, so both statuses are 400.
        if (!device) {
            Trace("refused a request record without a device");
            return MallocCopy(StatusText().Add("vqstatus", kNoDeviceStatus).Add("brokerstatus", kNoDeviceStatus).Text());
        }
        // The scope lasts until the return, so it covers Answer and the copy of its text.
        CurrentDeviceScope scope(device);
        return MallocCopy(Answer(*device));
    } catch (const std::exception& e) {
        if (VqLog* log = VqLog::GetInstance()) log->Log(Name(), e.what(), kErrorLevel);
        m_user.reset();
        return nullptr;
    }
}

void* VqCompanionModule::UserOf(void* module) {
    VqCompanionModule* companion = Live().Find(module);
    return companion ? companion->User() : nullptr;
}

std::string VqCompanionModule::Param(const char* key) {
    const char* value = GetCgiValue(key);
    return value ? PercentDecode(value) : std::string();
}

// The raw value is compared without percent-decoding and without regard to case, so "LOGIN"
// matches "login".
bool VqCompanionModule::IsOperation(const char* name) {
    const char* value = GetCgiValue("operation");
    return value && ::strcasecmp(value, name) == 0;
}

std::string VqCompanionModule::BrokerReply::Detail(const char* key) const {
    const char* value = response ? response->GetDetails(key) : nullptr;
    return value ? value : "";
}

VqCompanionModule::BrokerReply VqCompanionModule::AskBroker(VqDevice& device, std::string_view page,
                                                            const std::string& query, Carries carries) {
    // The reply starts as "503" with no response, so every early return reads as an unreachable
    // broker.
    BrokerReply reply{std::to_string(kBrokerUnreachableStatus), nullptr};
    const VqBroker* broker = device.GetBroker();
    if (!broker || !broker->GetHost()[0]) {
        Trace("no broker configured");
        return reply;
    }
    // A password leaves in the clear only when the client or the device chose plain HTTP;
    // when TLS fails there is no quiet fall-back to it.
    const bool plainChosen = std::atoi(Param("usehttp").c_str()) > 0 || device.IsUseHttp();
    // Example: secure port 443, a password, usehttp=0 and a device not set to plain HTTP gives TLS
    // to 443. With a secure port of 0 the request goes plain to the current port.
    const bool tls = carries == Carries::Password && broker->GetSecurePort() > 0 && !plainChosen;
    const int port = tls ? broker->GetSecurePort() : broker->GetCurrentPort();
    // Example: page "Login" with query "username=ann" gives "/pyrn/Login.jsp?username=ann".
    const std::string path = std::string(kPagePrefix).append(page).append(kPageSuffix).append(query);

    auto response = std::make_unique<VqJspResponse>();
    const int fetched = m_netUtil.GetUrlData(broker->GetHost(), port, path.c_str(), response.get(), tls);
    // Any non-zero result counts as not reached, so the status stays 503. The log line names the
    // page, host, port and code but not the query, so a password in it is never written.
    if (fetched != 0) {
        const std::string where = std::string(page) + " at " + broker->GetHost() + ":" + std::to_string(port) +
                                  ", GetUrlData " + std::to_string(fetched);
        if (VqLog* log = VqLog::GetInstance()) log->Log(Name(), ("broker not reached: " + where).c_str(), kErrorLevel);
        return reply;
    }
    // A missing status code becomes an empty status, which Ok() does not accept.
    const char* status = response->GetStatusCode();
    reply.status = status ? status : "";
    reply.response = std::move(response);
    return reply;
}

// Details the broker left out become empty UID and SID strings.
void VqCompanionModule::TakeUser(const BrokerReply& reply) {
    auto user = std::make_unique<VqUser>();
    user->SetUID(reply.Detail("userUID").c_str());
    user->SetSID(reply.Detail("userSID").c_str());
    m_user = std::move(user);
}

// Without a log instance tracing does nothing. The detail is passed as its own argument rather
// than appended to the text.
void VqCompanionModule::Trace(const char* text, const char* detail) const {
    VqLog* log = VqLog::GetInstance();
    if (!log) return;
    if (detail) log->Log((std::string(Name()) + ": " + text).c_str(), detail, kTraceLevel);
    else log->Log((std::string(Name()) + ": " + text).c_str(), kTraceLevel);
}
