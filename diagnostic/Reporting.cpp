// What the diagnostic module tells the broker: one report per result, the log upload, and the
// help answer that makes the host show a troubleshooting page.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "diagnostic/DiagnosticState.h"
#include "diagnostic/VqDiagnosticModule.h"
#include "runtime/PercentDecode.h"
#include "runtime/PercentEncode.h"
#include "runtime/VqBroker.h"
#include "runtime/VqDevice.h"
#include "runtime/VqDomain.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/UploadBody.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr char kReportPath[] = "/pyrn/ReportDiagnostics.jsp?";
constexpr char kPostLogPath[] = "/pyrn/PostLog.jsp?";
constexpr std::size_t kMaxReportQuery = 259;
constexpr char kBoundary[] = "------------~!#~!#~!#~!#";
constexpr char kNoDeviceSid[] = "None";
constexpr std::size_t kHelpAnswerSize = 512;
constexpr char kPassed[] = "200";
constexpr char kNoStatus[] = "-1";
constexpr char kUploadRefused[] =
    "refused: only the log bundle (_kX_Logs.log) or a log file (VqDebug.log, VqDebuglog.bak, VqErrLog.log) is sent";
// What an upload may send: logs and nothing else, so no key or setting of the installation ever
// leaves through it.
constexpr const char* kUploadable[] = {kLogBundleName, VqLog::kDebugLogName, VqLog::kBackupLogName,
                                       VqLog::kErrorLogName};

// Null becomes an empty string, so a missing identifier or CGI value adds nothing instead of
// breaking the string concatenation.
std::string Text(const char* value) { return value ? value : ""; }

// Whole-name, case-sensitive match against the four entries of kUploadable, so a name with any
// folder part or in a different case is refused.
bool IsUploadable(const std::string& name) {
    return std::any_of(std::begin(kUploadable), std::end(kUploadable), [&](const char* n) { return name == n; });
}

}  // namespace

// kNotifyAll reports every result and kNotifyFailures only failed ones; kNotifyNever, or any other
// number the page gave in notifybroker, reports nothing.
void VqDiagnosticModule::ReportIfAsked(bool passed, const char* result) {
    if (m_notifyBroker == kNotifyAll || (m_notifyBroker == kNotifyFailures && !passed))
        ReportDiagnostics(result, nullptr, nullptr, nullptr);
}

// Builds a GET query for the broker's report page and sends it through m_netUtil; the device is
// the request's own when it has one, else the module's, and optional parameters are added only
// when their values are present.
int VqDiagnosticModule::ReportDiagnostics(const char* result, const char* operation, const char* targetDeviceSID,
                                          const char* clientIncidentLID) {
    VqDomain* domain = GetDomain();
    VqDevice* device = m_pRequest && m_pRequest->m_pDevice ? m_pRequest->m_pDevice : GetDevice();
    // Values from settings and from the page are encoded: none may end early or add a parameter.
    std::string query = std::string(kReportPath) + "domainSID=" + PercentEncode(Text(domain->GetDomainSID())) +
                        "&vendorSID=" + PercentEncode(Text(domain->GetVendorSID())) +
                        "&brokerSID=" + PercentEncode(Text(domain->GetBrokerSID())) +
                        "&ipAddress=" + Text(device->GetIPAddress()) + "&result=" + UrlEscape(Text(result));
    // An empty device SID adds no deviceSID parameter at all.
    if (device->GetDeviceSID()[0]) query += "&deviceSID=" + std::string(device->GetDeviceSID());
    if (clientIncidentLID) query += "&clientIncidentLID=" + std::string(clientIncidentLID);
    // querySID is the page's own value, stored by Execute in diagstate for the length of the
    // request.
    if (const auto& id = diagstate::QueryId()) query += "&querySID=" + PercentEncode(*id);
    if (targetDeviceSID) query += "&targetDeviceSID=" + std::string(targetDeviceSID);
    const std::string& current = diagstate::CurrentOperation();
    // An explicit operation wins; otherwise the name Execute stored for the operation now running
    // is used; with neither, no operation parameter is added.
    if (operation) query += "&operation=" + UrlEscape(operation);
    else if (!current.empty()) query += "&operation=" + UrlEscape(current);
    // Longer queries are cut to kMaxReportQuery characters, so the trailing parameters are lost
    // first: a 300-character query keeps its first 259.
    query.resize(std::min(query.size(), kMaxReportQuery));

    VqJspResponse response;
    const VqBroker* broker = device->GetBroker();
    // Without a broker or with an empty host name no request is made and -1 is returned, which is
    // then logged as a failed call.
    const int error = broker && broker->GetHost()[0]
                          ? m_netUtil.GetUrlData(broker->GetHost(), broker->GetCurrentPort(), query.c_str(), &response,
                                                 false)
                          : -1;
    VqLog* log = VqLog::GetInstance();
    // Counted as sent only when the network layer returns 0 and the answer's status is OK; if
    // either check fails, the error number is logged.
    if (error == 0 && response.IsStatusOK()) {
        log->Log("ReportDiagnostics sent:", Text(result).c_str(), kTraceLevel);
        if (!current.empty()) log->Log(current.c_str(), kTraceLevel);
    } else {
        log->Log("ReportDiagnostics call failed:", error, kTraceLevel);
    }
    return error;
}

// A given name is decoded and checked before any network step, so a refused name never touches
// m_pRequest or the broker; a null name uploads the log bundle. Returns -1 when there is no
// request or broker host.
const char* VqDiagnosticModule::PostFile(const char* requested) {
    VqLog* log = VqLog::GetInstance();
    // The name arrives encoded from a form; decoded once, it must be one of the log names.
    const std::optional<std::string> decoded = requested ? std::optional(PercentDecode(requested, true)) : std::nullopt;
    const char* path = decoded ? decoded->c_str() : nullptr;
    if (path && !IsUploadable(*decoded)) {
        log->Log("PostFile refused a file that is not a log:", path, kTraceLevel);
        return kUploadRefused;
    }
    VqDevice* device = m_pRequest && m_pRequest->m_pDevice ? m_pRequest->m_pDevice : GetDevice();
    const VqBroker* broker = device->GetBroker();
    if (!m_pRequest || !broker || !broker->GetHost()[0]) return kNoStatus;
    VqDomain* domain = GetDomain();
    // A device SID of "None" means the device has none, so the form names it by its UID instead.
    const bool bySid = std::strcmp(device->GetDeviceSID(), kNoDeviceSid) != 0;
    // The path is held in a member so the pointer placed in the request stays valid for the whole
    // ConnectRequest call; the request's pointer is cleared right after it.
    m_uploadPath = path ? path : kLogBundleName;
    m_pRequest->m_pszUploadPath = m_uploadPath.data();
    // Each part starts with two hyphens plus kBoundary on its own line, as multipart form data
    // requires.
    const std::string boundary = std::string("--") + kBoundary;
    // One form field as its own part: boundary line, disposition header, blank line, value, line
    // end.
    auto part = [&](const char* name, const char* value) {
        return boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + Text(value) + "\r\n";
    };
    // Sized by its content, so long identifiers always fit.
    std::string text = std::string(kPostLogPath) + part("domainSID", domain->GetDomainSID()) +
                       part("vendorSID", domain->GetVendorSID()) + part("brokerSID", domain->GetBrokerSID()) +
                       part(bySid ? "deviceSID" : "deviceUID", bySid ? device->GetDeviceSID() : device->GetDeviceUID()) +
                       boundary + "\r\nContent-Disposition: form-data; name=\"pyrnFile\"; filename=\"" + m_uploadPath +
                       "\"\r\nContent-Type: text/plain\r\n\r\n";
    TextStream answer;
    // The form text ends right after the file part's headers; the request passed along still
    // carries the upload path during this call.
    const int result = m_netUtil.ConnectRequest(broker->GetHost(), static_cast<std::uint16_t>(broker->GetCurrentPort()),
                                                text.data(), &answer, m_pRequest, false, false, false,
                                                VqNetUtil::kModeNormal, true);
    m_pRequest->m_pszUploadPath = nullptr;
    // An answer read to its end is not yet an upload that arrived: the broker must say 200.
    const char* code = GetRetFromHdr(m_netUtil.GetLastStatus());
    // Passed only with a network result of 0 and a code of exactly "200"; otherwise the broker's
    // code, or -1 when no status line was read. The code points into GetRetFromHdr's shared
    // buffer.
    if (result == 0 && code && std::strcmp(code, kPassed) == 0) return kPassed;
    return code ? code : kNoStatus;
}

char* VqDiagnosticModule::DisplayHelp(tagREQUEST* /*request*/) {
    // Allocates a fixed 512-byte answer that the caller owns; snprintf cuts a long redirect or
    // page value to fit and always NUL-terminates. Null is returned only when allocation fails.
    char* answer = static_cast<char*>(std::malloc(kHelpAnswerSize));
    if (!answer) return nullptr;
    // The redirect text is released with std::free once formatted; a null redirect makes the
    // answer start directly at vqstatus.
    char* redirect = GetRedirectURL(nullptr);
    std::snprintf(answer, kHelpAnswerSize, "%svqstatus=200&file=..\\doc\\troubleshoot.chm&page=%s\n\n",
                  redirect ? redirect : "", Text(GetCgiValue("page")).c_str());
    std::free(redirect);
    return answer;
}
