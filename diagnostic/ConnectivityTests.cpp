// The reachability tests: an ordinary web site, and the broker's connection-check page, each
// plain or over TLS.
#include <strings.h>

#include <cmath>
#include <mutex>
#include <string>
#include <string_view>

#include "diagnostic/DiagnosticState.h"
#include "diagnostic/VqDiagnosticModule.h"
#include "diagnostic/WebSite.h"
#include "framework/HtmlEscape.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqBroker.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr char kPassed[] = "200";
constexpr char kNoStatus[] = "-1";
constexpr char kWebPath[] = "/.";
constexpr char kCheckConnectionPath[] = "/pyrn/CheckConnection.jsp?";

}  // namespace

const char* VqDiagnosticModule::TestHttp(tagREQUEST* /*request*/, const char* server, bool secure) {
    TextStream body;
    std::string path = kWebPath;
    // The secure test goes to the site's TLS port: TLS spoken to its plain port fails everywhere.
    const int result = m_netUtil.ConnectRequest(server, static_cast<std::uint16_t>(WebSitePort(secure)), path.data(),
                                                &body, nullptr, secure, false, false, VqNetUtil::kModeNormal, false);
    m_testTimings = LastRequestTimings();
    const char* code = GetRetFromHdr(m_netUtil.GetLastStatus());
    const char* outcome = result == 0 ? kPassed : code ? code : kNoStatus;
    ReportIfAsked(result == 0, result == 0 ? "OK" : outcome);
    return outcome;
}

const char* VqDiagnosticModule::TestHttpBroker(tagREQUEST* request, bool secure) {
    VqJspResponse response;
    VqDevice* device = request ? request->m_pDevice : nullptr;
    const VqBroker* broker = device ? device->GetBroker() : nullptr;
    int result = -1;
    if (broker && broker->GetHost()[0]) {
        const int port = secure ? broker->GetSecurePort() : broker->GetCurrentPort();
        result = m_netUtil.GetUrlData(broker->GetHost(), port, kCheckConnectionPath, &response, secure);
        m_testTimings = LastRequestTimings();
    } else {
        m_testTimings = {};
    }
    const char* code = GetRetFromHdr(m_netUtil.GetLastStatus());
    const char* outcome = result == 0 ? kPassed : code ? code : kNoStatus;
    ReportIfAsked(result == 0, result == 0 && response.IsStatusOK() ? "OK" : code ? code : kNoStatus);
    return outcome;
}

namespace {

constexpr int kTraceLevel = 3;
constexpr std::size_t kMaxDiagnosis = 255;
constexpr std::size_t kWebSiteBuffer = 256;
constexpr char kSuccessful[] = "Successful";
constexpr char kUnsuccessful[] = "UnSuccessful";
constexpr char kCombinedTemplate[] = "vclient/httpdiagnostic.htx";

// Indexed by 1 (web site) + 2 (plain broker) + 4 (secure broker); %s is the web site's name.
constexpr const char* kDiagnoses[] = {
    "<font color=\"red\">Cannot connect to any sites. Please Check your internet connection.</font>",
    "<font color=\"red\">Can connect to %s, but cannot connect to the broker.  Your network may filter by domain "
    "names.  Please ask your network administrator.</font>",
    "<font color=\"red\">Can connect to broker , but cannot connect to %s.  Unable to make secure connection to "
    "broker.  Your internet connection may be unstable.  Please run diagnostic again.</font>",
    "<font color=\"red\">Cannot make secure(https) connection to the broker.  Ask your Network Administrator if "
    "https is blocked.</font>",
    "<font color=\"red\">Can connect to the broker only through a secure connection(https).  Your internet "
    "connection may be unstable.  Please run diagnostic again.</font>",
    "<font color=\"red\">Can connect to the broker only through a secure connection(https).  Your internet "
    "connection may be unstable.  Please run diagnostic again.</font>",
    "Connectivity looks ok to Broker, although not to specified HTTP server.  Restart application and attempt to "
    "register again.",
    "Connectivity looks ok.   If you are still having trouble connecting restart the application.",
};

// The diagnosis text with the web site's name cut where the whole would pass its limit.
std::string Diagnosis(int index, const std::string& site) {
    const std::string_view format = kDiagnoses[index];
    const std::size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    const std::size_t fixed = format.size() - 2;
    const std::size_t room = kMaxDiagnosis > fixed ? kMaxDiagnosis - fixed : 0;
    std::string text(format.substr(0, at));
    text.append(site.substr(0, room)).append(format.substr(at + 2));
    return text.substr(0, kMaxDiagnosis);
}

bool Passed(const char* result) { return result && std::string_view(result) == kPassed; }

}  // namespace

void VqDiagnosticModule::InsertTimings(std::string_view op) {
    const auto put = [&](const char* suffix, double ms) {
        if (ms >= 0) m_output.Insert((std::string(op) + suffix).c_str(), std::to_string(std::lround(ms)).c_str());
    };
    put("_ms", m_testTimings.totalMs);
    put("_lookup_ms", m_testTimings.lookupMs);
    put("_connect_ms", m_testTimings.connectMs);
    put("_tls_ms", m_testTimings.tlsMs);
    put("_first_ms", m_testTimings.firstByteMs);
}

void VqDiagnosticModule::ConnectivityTest(tagREQUEST* request) {
    const char* server = GetCgiValue("server");
    diagstate::CurrentOperation() = "proxyinfo";
    GetProxySettings(request, true);

    VqDevice* device = request ? request->m_pDevice : nullptr;
    // Credentials the page sends are taken only when the proxy asked for them; they stay on
    // the device for this run and are never logged.
    const char* creds = GetCgiValue("creds");
    if (device && creds && *creds) {
        bool asked = false;
        {
            std::lock_guard lock(device->ProxyLock());
            asked = device->IsProxyCredsNeeded();
            if (asked) device->SetProxyCredsNeeded(false);
        }
        if (asked) {
            VqLog::GetInstance()->Log("======!!!Credentials received for proxy!!!======", kTraceLevel);
            // A form sends them encoded ("user%3Apassword").
            std::string decoded = PercentDecode(creds, true);
            device->SetProxyCredentials(decoded.c_str());
            ::explicit_bzero(decoded.data(), decoded.size());
        }
    }

    const std::string site = (server ? PercentDecode(server, true) : DefaultWebSite()).substr(0, kWebSiteBuffer - 1);
    // The name comes from the page's request and goes back into the page: shown, never run.
    const std::string shownSite = HtmlEscape(site);

    diagstate::CurrentOperation() = "http";
    const bool webPassed = Passed(TestHttp(request, site.c_str(), false));
    InsertTimings("http");
    if (webPassed) m_output.Insert("http_success", kSuccessful);
    else if (const char* refusal = m_netUtil.GetLastStatus()) m_output.Insert("http_success", HtmlEscape(refusal).c_str());
    m_output.Insert("SERVER", shownSite.c_str());
    m_outputPrepared = true;

    const char* credsStatus = "not required";
    if (device) {
        std::lock_guard lock(device->ProxyLock());
        if (device->IsProxyCredsNeeded()) credsStatus = "required but not submitted";
        else if (device->GetProxyUserPass()) credsStatus = "submitted & OK";
    }
    m_output.Insert("proxy_creds_status", credsStatus);

    diagstate::CurrentOperation() = "brkhttp";
    const bool brokerPassed = Passed(TestHttpBroker(request, false));
    InsertTimings("brkhttp");
    m_output.Insert("broker_success", brokerPassed ? kSuccessful : kUnsuccessful);
    diagstate::CurrentOperation() = "brkhttps";
    const bool securePassed = Passed(TestHttpBroker(request, true));
    InsertTimings("brkhttps");
    m_output.Insert("broker_secure_success", securePassed ? kSuccessful : kUnsuccessful);
    m_output.Insert("SERVER", shownSite.c_str());

    diagstate::CurrentOperation() = "kxproxy";
    TestKxProxy(true);

    const int index = (webPassed ? 1 : 0) + (brokerPassed ? 2 : 0) + (securePassed ? 4 : 0);
    m_output.Insert("diagnosis", Diagnosis(index, shownSite).c_str());
    AttachOutput(m_templateGiven ? nullptr : kCombinedTemplate);
}
