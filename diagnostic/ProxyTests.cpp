// The ways out of the user's network: the proxy the device found, and the broker's relay proxies.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostic/VqDiagnosticModule.h"
#include "runtime/PercentEncode.h"
#include "runtime/VqBroker.h"
#include "runtime/VqDevice.h"
#include "runtime/VqDomain.h"
#include "runtime/VqLog.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/RequestOutcome.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr char kProxyTemplate[] = "vclient/proxyinfo.htx";
constexpr char kNone[] = "None";
constexpr char kNotAvailable[] = "n/a";
constexpr char kNoProxy[] = "No proxy";
constexpr char kRecordOrigin[] = "diag";
constexpr char kRelayListCheck[] = "Relay list";
constexpr char kPassed[] = "passed";
constexpr char kFailed[] = "failed";
constexpr char kNotRun[] = "not run";
constexpr char kReaderGoneReason[] = "not run: the page's reader has gone";
constexpr std::string_view kTimedOut = "timed out";

constexpr char kProxyListPath[] = "/pyrn/ProxyList.jsp?";
constexpr char kRelayHttpPath[] = "/testproxy";
// The relay probe's first seven bytes; the network layer adds five zero bytes.
constexpr char kRelayProbe[7] = {0x0C, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00};
// The broker's count is trusted only this far: it sizes an allocation.
constexpr int kMaxRelays = 64;
constexpr int kMaxPort = 65535;

// Output keys and the operation names their reports carry, in report order.
struct ProxyKey {
    const char* key;
    const char* reportName;
};
constexpr ProxyKey kProxyKeys[] = {
    {"proxy_server", "proxyserver"},         {"proxy_http_ip", "proxy_http_ip"},
    {"proxy_http_port", "proxy_http_port"},  {"proxy_https_ip", "proxy_https_ip"},
    {"proxy_https_port", "proxy_https_port"}, {"proxy_is_socks", "proxy_is_socks"},
    {"proxy_server_model", "proxy_server_model"},
};
constexpr std::size_t kProxyKeyCount = std::size(kProxyKeys);

// Indexed [http passed][probe passed].
constexpr const char* kVerdicts[2][2] = {
    {"HTTP and kXprotocol both FAILED", "kXprotocol Succeeded but HTTP FAILED"},
    {"HTTP Succeeded but kXprotocol FAILED", "HTTP and kXprotocol both Succeeded"},
};

VqLog* Log() { return VqLog::GetInstance(); }

constexpr std::string_view kProbeAnswer{"\x0C\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00", 12};
static_assert(kProbeAnswer.substr(0, sizeof kRelayProbe) == std::string_view(kRelayProbe, sizeof kRelayProbe));


// A relay passes its HTTP test on an answer that begins with an HTTP status line, and its probe
// when it sends the probe's twelve bytes back.
RelayCheck JudgeRelay(int result, const std::string& answer, bool probe) {
    const RequestOutcome& outcome = LastRequestOutcome();
    if (result < 0) return {false, outcome.failure.Empty() ? "no answer" : outcome.failure.Str()};
    if (probe) {
        if (answer == kProbeAnswer) return {true, {}};
        return {false, "wrong answer to the probe"};
    }
    if (HttpStatusCode(answer) != 0) return {true, {}};
    return {false, "not an HTTP answer"};
}

std::string Text(const char* value) { return value ? value : ""; }

bool SocksInUse(VqDevice* device) {
    if (!device) return false;
    std::lock_guard lock(device->ProxyLock());
    return device->IsProxyEnabled() && device->IsSocksProxy();
}

// A proxy text as shown and reported: a "user:password@" typed into an entry stays out.
std::string WithoutCredentials(std::string_view text) {
    std::string out;
    for (;;) {
        const auto semi = text.find(';');
        std::string_view entry = text.substr(0, semi);
        const auto at = entry.rfind('@');
        if (at != std::string_view::npos) {
            const auto eq = entry.find('=');
            const std::string_view key = eq < at ? entry.substr(0, eq + 1) : std::string_view();
            out.append(key);
            entry.remove_prefix(at + 1);
        }
        out.append(entry);
        if (semi == std::string_view::npos) break;
        out.push_back(';');
        text.remove_prefix(semi + 1);
    }
    return out;
}

// The device's proxy values, copied under its lock so that the reports (which take the lock
// again on their way out) run without it.
struct ProxyValues {
    bool inUse = false;
    std::string values[kProxyKeyCount];
    bool socks = false;
};

ProxyValues ReadProxy(VqDevice* device) {
    ProxyValues proxy;
    if (!device) return proxy;
    std::lock_guard lock(device->ProxyLock());
    if (!device->IsProxyEnabled()) return proxy;
    proxy.inUse = true;
    proxy.socks = device->IsSocksProxy();
    proxy.values[0] = WithoutCredentials(device->GetProxyServer());
    proxy.values[1] = WithoutCredentials(device->GetHttpProxyHost());
    proxy.values[2] = std::to_string(device->GetHttpProxyPort());
    proxy.values[3] = WithoutCredentials(device->GetHttpsProxyHost());
    proxy.values[4] = std::to_string(device->GetHttpsProxyPort());
    proxy.values[5] = proxy.socks ? "Yes" : "No";
    proxy.values[6] = device->GetProxyID();
    return proxy;
}

// Leading decimal digits, saturated above kMaxRelays; 0 for none or a negative number.
int RelayCount(const char* text) {
    int value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        if (value > kMaxRelays) return kMaxRelays;
    }
    return value;
}

// The port of a record, or 0 when its text is no port.
std::uint16_t RelayPort(const char* text) {
    int value = 0;
    if (!*text) return 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        if (value > kMaxPort) return 0;
    }
    return static_cast<std::uint16_t>(value);
}

template <std::size_t N>
void CopyCut(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    text.copy(field, n);
    field[n] = '\0';
}

// Fills records from "host:port;host:port..." in order; items without ":" are skipped.
int FillRelays(const char* list, RelayRecord* records, int count) {
    if (!list) return 0;
    std::string_view rest(list);
    int filled = 0;
    while (filled < count && !rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view item = rest.substr(0, semi);
        rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        RelayRecord& record = records[filled++];
        CopyCut(record.host, item.substr(0, colon));
        CopyCut(record.port, item.substr(colon + 1));
    }
    return filled;
}

}  // namespace

bool VqDiagnosticModule::GetProxySettings(tagREQUEST* request, bool fromCombined) {
    if (!fromCombined) {
        AttachOutput(TemplateGiven() ? nullptr : kProxyTemplate);
        // A page of its own only without the request's template; with one, another operation
        // decides whether a page goes out.
        if (!TemplateGiven()) SetOutputPrepared();
        m_output.Insert("vqstatus", "200");
    }
    const ProxyValues proxy = ReadProxy(request ? request->m_pDevice : nullptr);
    if (!proxy.inUse) {
        m_output.Insert(kProxyKeys[0].key, kNone);
        for (std::size_t i = 1; i < kProxyKeyCount; ++i) m_output.Insert(kProxyKeys[i].key, kNotAvailable);
        if (m_notifyBroker == kNotifyAll && MayRun()) ReportDiagnostics(kNoProxy, nullptr, nullptr, nullptr);
        return !fromCombined;
    }
    Log()->Log("GetProxySettings: a proxy is in use", kTraceLevel);
    for (std::size_t i = 0; i < kProxyKeyCount; ++i) m_output.Insert(kProxyKeys[i].key, proxy.values[i].c_str());
    if (m_notifyBroker == kNotifyAll) {
        for (std::size_t i = 0; i < kProxyKeyCount && MayRun(); ++i)
            ReportDiagnostics(proxy.values[i].c_str(), kProxyKeys[i].reportName, nullptr, nullptr);
    }
    RecordHttpProxy(kRecordOrigin, proxy.values[6].c_str(), nullptr, proxy.socks);
    return true;
}

bool VqDiagnosticModule::TestKxProxy(bool fromCombined) {
    std::string summary;
    std::string detail;
    bool allPassed = true;
    int answered = 0;
    int tested = 0;
    m_relays.reset();
    m_relayCount = 0;

    VqDomain* domain = GetDomain();
    // The identifiers come from settings: encoded, they can neither end a value nor add one.
    const std::string query = std::string(kProxyListPath) +
                              "domainSID=" + PercentEncode(Text(domain ? domain->GetDomainSID() : nullptr)) +
                              "&vendorSID=" + PercentEncode(Text(domain ? domain->GetVendorSID() : nullptr)) +
                              "&brokerSID=" + PercentEncode(Text(domain ? domain->GetBrokerSID() : nullptr)) +
                              "&appSID=3";
    VqDevice* device = m_pRequest ? m_pRequest->m_pDevice : nullptr;
    const VqBroker* broker = device ? device->GetBroker() : nullptr;
    if (!TimeLeft()) {
        m_ranOut = true;
        AddRow(kRelayListCheck, kNotRun, NotRunReason());
        PrepareOutput("ConnectionError", NotRunReason().c_str(), false);
        return false;
    }
    VqJspResponse response;
    int error = -1;
    if (broker && broker->GetHost()[0])
        error = m_netUtil.GetUrlData(broker->GetHost(), broker->GetCurrentPort(), query.c_str(), &response, false);
    const char* status = response.GetStatusCode();
    if (error != 0 || !status || std::strcmp(status, "200") != 0) {
        Log()->Log("TestKxProxy: no relay list from the broker:", error, kTraceLevel);
        const RequestOutcome& outcome = LastRequestOutcome();
        AddRow(kRelayListCheck, kFailed,
               !TimeLeft() ? RanOutReason() : outcome.failure.Empty() ? "no list from the broker" : outcome.failure.Str());
        PrepareOutput("ConnectionError", std::to_string(error).c_str(), false);
        return false;
    }

    const char* countText = GetJspDetails(&response, "numkxproxies");
    const int count = countText ? RelayCount(countText) : 0;
    AddRow(kRelayListCheck, count > 0 ? kPassed : kFailed, std::to_string(count) + " relays");
    if (count <= 0) return false;
    m_output.Insert("NUM_PROXIES", countText);
    m_relays = std::make_unique<RelayRecord[]>(static_cast<std::size_t>(count));
    m_relayCount = count;
    const int filled = FillRelays(GetJspDetails(&response, "kxproxies"), m_relays.get(), count);
    PrepareOutput(fromCombined ? "Number of kXproxies tested" : "numkxproxies", std::to_string(count).c_str(),
                  fromCombined);

    // Every test of every relay side by side, so that a relay that takes the connection and
    // stays silent costs one NetTimeout, not two; every thread has its own network object (its
    // last status line) and the run's one deadline. The SOCKS proxy negotiates one request at a
    // time, so through it the tests go one by one.
    std::vector<RelayOutcome> outcomes(static_cast<std::size_t>(filled));
    const auto finished = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(filled));
    const int checks = filled * 2;
    std::atomic<int> next{0};
    const auto work = [&] {
        RequestDeadline::Ceiling ceiling(RunEnd());
        VqNetUtil net;
        for (int k; (k = next.fetch_add(1)) < checks;) {
            const int i = k / 2;
            RelayRecord& relay = m_relays[i];
            RelayOutcome& out = outcomes[static_cast<std::size_t>(i)];
            TestRelay(net, relay, out, k % 2 == 1);
            // The relay's row, by whichever of its two tests ended last.
            if (finished[i].fetch_add(1) != 1) continue;
            const std::string address = std::string(relay.host) + ":" + relay.port;
            AddRow("Relay " + address, out.http.passed && out.probe.passed ? kPassed : out.Ran() ? kFailed : kNotRun,
                   out.http.reason.empty() || out.http.reason == out.probe.reason
                       ? out.probe.reason
                       : out.probe.reason.empty() ? out.http.reason : out.http.reason + "; " + out.probe.reason);
        }
    };
    const int threads = SocksInUse(device) ? 1 : std::min(kRelayThreads, checks);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            Log()->Log("TestKxProxy: fewer threads for the relays than asked", kTraceLevel);
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();

    // Results and reports in the broker's order.
    for (int i = 0; i < filled; ++i) {
        RelayRecord& relay = m_relays[i];
        const RelayOutcome& out = outcomes[static_cast<std::size_t>(i)];
        relay.httpOk = out.http.passed ? 1 : 0;
        relay.protocolOk = out.probe.passed ? 1 : 0;
        if (!out.http.passed || !out.probe.passed) allPassed = false;
        // Desktop sharing speaks the relay protocol: a relay that fails the probe carries none.
        if (out.probe.passed) ++answered;
        if (out.Ran()) ++tested;

        const std::string address = std::string(relay.host) + ":" + relay.port;
        const char* verdict = out.Ran() ? kVerdicts[out.http.passed][out.probe.passed] : out.probe.reason.c_str();
        PrepareOutput(address.c_str(), verdict, false);
        summary += address + "|~" + (out.http.passed ? "true" : "false") + "|~" + (out.probe.passed ? "true" : "false") +
                   "|^";
        detail += address + "|~" + out.http.reason + "|~" + out.probe.reason + "|^";
        if (out.Ran() && (m_notifyBroker == kNotifyAll || (m_notifyBroker == kNotifyFailures && !allPassed)) && MayRun())
            ReportDiagnostics((address + ": " + verdict).c_str(), nullptr, nullptr, nullptr);
    }
    m_output.Insert("PROXY_DETAIL", detail.c_str());
    if (tested > 0 && answered == 0)
        m_output.Insert("relay_verdict", ("Desktop sharing through the relays will fail: none of the " +
                                          std::to_string(tested) + " relays answered.")
                                             .c_str());
    m_output.Insert("PROXY_SUCCESS", summary.c_str());
    return true;
}

void VqDiagnosticModule::TestRelay(VqNetUtil& net, RelayRecord& relay, RelayOutcome& out, bool probe) {
    RelayCheck& check = probe ? out.probe : out.http;
    bool& ran = probe ? out.probeRan : out.httpRan;
    const std::uint16_t port = RelayPort(relay.port);
    if (port == 0) {
        ran = true;
        return;
    }
    // Nobody to show it to, or no time left, and it is not made.
    if (ReaderGone()) {
        check = {false, kReaderGoneReason};
        return;
    }
    if (!TimeLeft()) {
        check = {false, NotRunReason()};
        m_ranOut = true;
        return;
    }
    ran = true;
    TextStream answer;
    int result;
    if (probe) {
        char bytes[sizeof kRelayProbe];
        std::memcpy(bytes, kRelayProbe, sizeof bytes);
        result = net.ConnectRequest(relay.host, port, bytes, &answer, nullptr, false, false, false,
                                    VqNetUtil::kModeRelayProbe, false);
    } else {
        char path[sizeof kRelayHttpPath];
        std::memcpy(path, kRelayHttpPath, sizeof path);
        result = net.ConnectRequest(relay.host, port, path, &answer, nullptr, false, false, false,
                                    VqNetUtil::kModeSendOnly, false);
    }
    check = JudgeRelay(result, answer.Data(), probe);
    if (!check.passed && !TimeLeft() && check.reason.starts_with(kTimedOut)) check.reason = RanOutReason();
}
