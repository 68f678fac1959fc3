// The reachability tests: an ordinary web site, and the broker's connection-check page, each
// plain or over TLS.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/WipeMemory.h"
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
constexpr int kBrokerStatus = 200;
// GetUrlData's result for an answer that is no broker answer.
constexpr int kNotBrokerAnswer = 205;
constexpr char kNoBroker[] = "no broker address configured";
constexpr std::string_view kTimedOut = "timed out";

// Why a reachability test failed, in words; empty when it passed. A test passes only on an
// answer that begins with a real HTTP status line; the broker's must say 200 and be its own.
std::string Reason(int result, const RequestOutcome& outcome, bool broker) {
    if (!outcome.failure.Empty()) return outcome.failure.Str();
    if (outcome.status == 0) return outcome.answerBytes == 0 ? "closed without an answer" : "not an HTTP answer";
    if (broker && outcome.status != kBrokerStatus) return "HTTP status " + std::to_string(outcome.status);
    if (broker && result == kNotBrokerAnswer) return "not a broker answer";
    if (result != 0) return "request failed";
    return {};
}

}  // namespace

void VqDiagnosticModule::TakeResult(int result, bool broker, bool brokerAnswer) {
    m_test = {};
    m_test.outcome = LastRequestOutcome();
    m_test.reason = Reason(result, m_test.outcome, broker);
    m_test.passed = m_test.reason.empty();
    if (const char* line = m_netUtil.GetLastStatus()) m_test.statusLine = line;
    // A failed test's code is the status that failed it; a 200 that was no broker answer is none.
    const int status = m_test.outcome.status;
    m_test.code = m_test.passed ? kPassed : status && status != kBrokerStatus ? std::to_string(status) : kNoStatus;
    const bool ok = m_test.passed && (!broker || brokerAnswer);
    // A wait cut by the run's deadline says so, not the network time-out it never reached.
    if (!m_test.passed && !TimeLeft() && m_test.reason.starts_with(kTimedOut)) m_test.reason = RanOutReason();
    if (MayRun()) ReportIfAsked(m_test.passed, ok ? "OK" : m_test.passed ? kPassed : m_test.code.c_str());
}

const char* VqDiagnosticModule::TestHttp(tagREQUEST* /*request*/, const char* server, bool secure) {
    if (!TimeLeft()) {
        SkipTest();
        return m_test.code.c_str();
    }
    TextStream body;
    std::string path = kWebPath;
    // The secure test goes to the site's TLS port: TLS spoken to its plain port fails everywhere.
    const int result = m_netUtil.ConnectRequest(server, static_cast<std::uint16_t>(WebSitePort(secure)), path.data(),
                                                &body, nullptr, secure, false, false, VqNetUtil::kModeNormal, false);
    m_testTimings = LastRequestTimings();
    TakeResult(result, false, false);
    return m_test.code.c_str();
}

const char* VqDiagnosticModule::TestHttpBroker(tagREQUEST* request, bool secure) {
    VqJspResponse response;
    VqDevice* device = request ? request->m_pDevice : nullptr;
    const VqBroker* broker = device ? device->GetBroker() : nullptr;
    if (!broker || !broker->GetHost()[0]) {
        m_testTimings = {};
        m_test = {};
        m_test.code = kNoStatus;
        m_test.reason = kNoBroker;
        if (MayRun()) ReportIfAsked(false, kNoStatus);
        return m_test.code.c_str();
    }
    if (!TimeLeft()) {
        SkipTest();
        return m_test.code.c_str();
    }
    const int port = secure ? broker->GetSecurePort() : broker->GetCurrentPort();
    const int result = m_netUtil.GetUrlData(broker->GetHost(), port, kCheckConnectionPath, &response, secure);
    m_testTimings = LastRequestTimings();
    TakeResult(result, true, response.IsStatusOK());
    return m_test.code.c_str();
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

void VqDiagnosticModule::InsertOutcome(std::string_view op) {
    const auto put = [&](const char* suffix, const std::string& value) {
        m_output.Insert((std::string(op) + suffix).c_str(), value.c_str());
    };
    const RequestOutcome& outcome = m_test.outcome;
    put("_target", outcome.target.Str());
    put("_route", outcome.route.Str());
    put("_address", outcome.address.Str());
    put("_status", outcome.status ? std::to_string(outcome.status) : std::string());
    put("_reason", m_test.reason);
}

void VqDiagnosticModule::ConnectivityTest(tagREQUEST* request) {
    const char* server = GetCgiValue("server");
    diagstate::CurrentOperation() = "proxyinfo";
    GetProxySettings(request, true);
    const char* proxy = m_output.GetValue("proxy_server");
    const bool proxyInUse = proxy && *proxy && std::strcmp(proxy, "None") != 0;
    AddRow("Proxy", proxyInUse ? "in use" : "none", proxyInUse ? proxy : "");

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
            platform::WipeMemory(decoded.data(), decoded.size());
        }
    }

    const std::string site = (server ? PercentDecode(server, true) : DefaultWebSite()).substr(0, kWebSiteBuffer - 1);
    // The diagnosis is markup the renderer passes as it is: the name inside it is escaped here.
    const std::string shownSite = HtmlEscape(site);
    m_output.Insert("SERVER", site.c_str());
    m_outputPrepared = true;

    // Each check in turn; once the page's reader has gone the rest are skipped.
    bool webPassed = false, brokerPassed = false, securePassed = false;
    [&] {
        if (ReaderGone()) return;
        diagstate::CurrentOperation() = "http";
        TestHttp(request, site.c_str(), false);
        webPassed = m_test.passed;
        InsertTimings("http");
        InsertOutcome("http");
        AddTestRow("Web site " + site);
        // Values go in raw: the renderer escapes them.
        if (webPassed) m_output.Insert("http_success", kSuccessful);
        else if (!m_test.statusLine.empty()) m_output.Insert("http_success", m_test.statusLine.c_str());

        const char* credsStatus = "not required";
        if (device) {
            std::lock_guard lock(device->ProxyLock());
            if (device->IsProxyCredsNeeded()) credsStatus = "required but not submitted";
            else if (device->GetProxyUserPass()) credsStatus = "submitted & OK";
        }
        m_output.Insert("proxy_creds_status", credsStatus);

        if (ReaderGone()) return;
        diagstate::CurrentOperation() = "brkhttp";
        TestHttpBroker(request, false);
        brokerPassed = m_test.passed;
        InsertTimings("brkhttp");
        InsertOutcome("brkhttp");
        AddTestRow("Broker (http)");
        m_output.Insert("broker_success", brokerPassed ? kSuccessful : kUnsuccessful);

        if (ReaderGone()) return;
        diagstate::CurrentOperation() = "brkhttps";
        TestHttpBroker(request, true);
        securePassed = m_test.passed;
        InsertTimings("brkhttps");
        InsertOutcome("brkhttps");
        AddTestRow("Broker secure (https)");
        m_output.Insert("broker_secure_success", securePassed ? kSuccessful : kUnsuccessful);

        if (ReaderGone()) return;
        diagstate::CurrentOperation() = "kxproxy";
        TestKxProxy(true);
    }();

    if (m_ranOut)
        m_output.Insert("run_note", ("The check's time (" + std::to_string(m_runSeconds) +
                                     " s) ran out: the checks marked \"not run\" were not made.")
                                        .c_str());
    const int index = (webPassed ? 1 : 0) + (brokerPassed ? 2 : 0) + (securePassed ? 4 : 0);
    m_output.Insert("diagnosis", Diagnosis(index, shownSite).c_str());
    AttachOutput(m_templateGiven ? nullptr : kCombinedTemplate);
}
