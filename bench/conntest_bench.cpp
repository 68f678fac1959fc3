// The diagnostic plug-in's combined connectivity test ("operation=conntest") as a host drives
// it, beside the same network work done with libcurl one request after the other, in the same
// run and against the same peers on 127.0.0.1: the broker simulator (plain and TLS port, and its
// plain port again as the ordinary web site) and two dsrelay programs as the broker's relays.
//   BM_ConnTest             one Execute of "operation=conntest" through the plug-in's exports
//                           (loaded once with dlopen), the page read to its end from the
//                           browser's end of a socket pair; counter page_bytes
//   BM_CurlSequence         libcurl easy handles one after the other, a fresh connection each:
//                           GET the web site's "/.", the broker's connection check plain and
//                           over TLS (full handshake, the test CA trusted), the relay list; per
//                           relay a connect and the GET head sent, then a connect and the
//                           12-byte probe sent, each relay's first answer read as the plug-in
//                           reads it (the status line; the probe's twelve bytes). Counters: the
//                           sums of curl's lookup, connect, appconnect, starttransfer and total
//                           times over the sequence, in microseconds
//   BM_PairedConnTestCurl   both, one right after the other in every iteration (order swapped
//                           each time); counter time_conntest/curl
//   BM_RenderPage           the plug-in's renderer (the same OutputGenerator code) writing the
//                           very page BM_ConnTest received, byte for byte, onto a socket pair
//   BM_ExecuteNoNetwork     one Execute that touches no network ("operation=proxyinfo") and
//                           renders the same template
//   BM_ConnTestDeadRelay    BM_ConnTest with the second relay replaced by: a port nobody
//                           listens on (refused), a peer that takes the connection, reads and
//                           never answers (silent), a listening socket never accepted
//                           (unaccepted)
// Prints at the end: conntest / curl sequence (goal <= 1.0), the page's size and render time,
// and what each bad relay adds to the combined test against NetTimeout (2 s in qix.ini).
//
// Flags besides Google Benchmark's: --log_level=N (LogLevel of the plug-in, default 1: errors
// only). By default every benchmark runs as 10 shuffled repetitions of 0.2 s and the figures are
// of the medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchFlags.h"
#include "diagnostic/OutputGenerator.h"
#include "framework/VqLookupTable.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/peer/DiagnosticHost.h"
#include "tests/peer/RelayPeer.h"
#include "tests/peer/TestPki.h"
#include "tests/unit/NetworkWorkDir.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr const char* kHost = "127.0.0.1";
constexpr int kNetTimeoutSeconds = 2;
constexpr long kDefaultLogLevel = 1;
constexpr long kCurlLimitMs = 10'000;  // a hang guard only; a normal request is far below it
constexpr char kConnTestQuery[] = "operation=conntest";
constexpr char kNoNetworkQuery[] = "operation=proxyinfo";
constexpr char kWebTarget[] = "/.";
constexpr char kRelayTarget[] = "/testproxy";
constexpr char kCombinedTemplate[] = "vclient/httpdiagnostic.htx";
// The relay probe as the plug-in's network layer sends it: seven bytes, then five zero bytes.
constexpr char kRelayProbe[12] = {0x0C, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The page's keys, each on a table row of its own so that its value can be read back.
constexpr const char* kPageKeys[] = {"diagnosis",       "SERVER",      "http_success",      "broker_success",
                                     "broker_secure_success", "proxy_server", "proxy_creds_status",
                                     "NUM_PROXIES",     "PROXY_SUCCESS"};
constexpr char kAllGood[] = "Connectivity looks ok.";

constexpr const char* kConnTestName = "BM_ConnTest/real_time";
constexpr const char* kCurlName = "BM_CurlSequence/real_time";
constexpr const char* kPairedName = "BM_PairedConnTestCurl/real_time";
constexpr const char* kRenderName = "BM_RenderPage/real_time";
constexpr const char* kNoNetworkName = "BM_ExecuteNoNetwork/real_time";
constexpr const char* kBadRelayNames[] = {"refused", "silent", "unaccepted"};

std::atomic<bool> g_failed{false};

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

std::string Template() {
    std::string text = "<html><head><title>Connectivity test</title></head><body>\n<table>\n";
    for (const char* key : kPageKeys) text += std::string("<tr><td>") + key + "</td><td>[%" + key + "%]</td></tr>\n";
    return text + "</table>\n</body></html>\n";
}

// The value of key on a page rendered from Template(), or none.
std::optional<std::string> PageValue(const std::string& page, const std::string& key) {
    const std::string open = "<tr><td>" + key + "</td><td>";
    const auto at = page.find(open);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + open.size();
    const auto end = page.find("</td></tr>\n", begin);
    if (end == std::string::npos) return std::nullopt;
    return page.substr(begin, end - begin);
}

// Everything the browser's end receives until the other end is closed.
std::string ReadToEnd(int fd) {
    std::string all;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on a port the kernel picks; -1 port on failure.
UniqueFd Listen(int& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    port = -1;
    if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return UniqueFd();
    port = ntohs(a.sin_port);
    return fd;
}

// A relay that takes every connection and reads it to its end without a word back.
class SilentPeer {
public:
    SilentPeer() : m_listen(Listen(m_port)) {
        if (m_listen) m_thread = std::thread([this] { Run(); });
    }
    ~SilentPeer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    int Port() const { return m_listen ? m_port : -1; }

private:
    void Run() {
        std::vector<UniqueFd> open;
        std::vector<pollfd> polls;
        char buf[4096];
        while (!m_stop) {
            polls.assign(1, pollfd{m_listen.Get(), POLLIN, 0});
            for (const auto& c : open) polls.push_back(pollfd{c.Get(), POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            // Connections that ended go first (indexes shift after an erase: walk backwards).
            for (std::size_t i = polls.size() - 1; i >= 1; --i) {
                if (!polls[i].revents) continue;
                const ssize_t n = ::recv(polls[i].fd, buf, sizeof buf, 0);
                if (n <= 0) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
            if (polls[0].revents & POLLIN) {
                UniqueFd c(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (c) open.push_back(std::move(c));
            }
        }
    }

    int m_port = -1;
    UniqueFd m_listen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---- libcurl ----------------------------------------------------------------------------

// curl -w style times of the requests so far, summed, in microseconds.
struct CurlTimes {
    curl_off_t lookup = 0, connect = 0, appconnect = 0, starttransfer = 0, total = 0;
    void Add(CURL* curl) {
        curl_off_t v = 0;
        if (curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &v) == CURLE_OK) lookup += v;
        if (curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &v) == CURLE_OK) connect += v;
        if (curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &v) == CURLE_OK) appconnect += v;
        if (curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &v) == CURLE_OK) starttransfer += v;
        if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &v) == CURLE_OK) total += v;
    }
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void CommonOptions(CURL* curl, const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kCurlLimitMs);
}

// One GET as an application keeps its easy handle, but a fresh connection (and a full TLS
// handshake) for every request; HTTP/1.0 as the plug-in speaks it.
class CurlGet {
public:
    CurlGet(const std::string& url, const std::string& caFile) : m_curl(curl_easy_init()) {
        CommonOptions(m_curl, url);
        curl_easy_setopt(m_curl, CURLOPT_PATH_AS_IS, 1L);  // "/." goes out as it is
        curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(m_curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
    }
    ~CurlGet() { curl_easy_cleanup(m_curl); }
    CurlGet(const CurlGet&) = delete;
    CurlGet& operator=(const CurlGet&) = delete;

    // True for a 200 answer read to its end.
    bool Run(CurlTimes& times) {
        m_body.clear();
        long status = 0;
        const bool ok = curl_easy_perform(m_curl) == CURLE_OK &&
                        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        times.Add(m_curl);
        return ok;
    }
    const std::string& Body() const { return m_body; }

private:
    CURL* m_curl;
    std::string m_body;
};

// A connection of its own (closed when the handle goes, as the plug-in closes its socket),
// bytes sent on it and the relay's first answer read as the plug-in reads it: the probe's
// twelve bytes, or the HTTP answer up to its first line feed.
bool CurlConnectSend(const std::string& url, std::string_view bytes, bool probe, CurlTimes& times) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    CommonOptions(curl, url);
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_socket_t s = CURL_SOCKET_BAD;
    ok = ok && curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD;
    const auto wait = [&](short events) {
        pollfd p{static_cast<int>(s), events, 0};
        return ::poll(&p, 1, static_cast<int>(kCurlLimitMs)) == 1;
    };
    while (ok && !bytes.empty()) {
        std::size_t sent = 0;
        const CURLcode rc = curl_easy_send(curl, bytes.data(), bytes.size(), &sent);
        if (rc == CURLE_AGAIN) {
            ok = wait(POLLOUT);
            continue;
        }
        ok = rc == CURLE_OK;
        bytes.remove_prefix(sent);
    }
    std::string answer;
    while (ok && (probe ? answer.size() < sizeof kRelayProbe : answer.find('\n') == std::string::npos)) {
        char buf[1024];
        std::size_t got = 0;
        const CURLcode rc = curl_easy_recv(curl, buf, probe ? sizeof kRelayProbe - answer.size() : sizeof buf, &got);
        if (rc == CURLE_AGAIN) {
            ok = wait(POLLIN);
            continue;
        }
        if (rc != CURLE_OK || got == 0) break;
        answer.append(buf, got);
    }
    times.Add(curl);
    curl_easy_cleanup(curl);
    return ok && !answer.empty();
}

// ---- the rig ------------------------------------------------------------------------------

std::string ProxyListAnswer(const std::vector<int>& relayPorts) {
    std::string list;
    for (int port : relayPorts) list += (list.empty() ? "" : ";") + std::string(kHost) + ":" + std::to_string(port);
    return "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=" + std::to_string(relayPorts.size()) +
           "&kxproxies=" + list + "\r\n";
}

// Everything the benchmarks share: one plug-in load per process, so one set-up for the run.
class Rig {
public:
    // Empty on success, else why not.
    std::string Start(long logLevel) {
        m_pki = peers::TestPki::Make();
        if (!m_pki) return "the test PKI could not be made";
        // The plug-in trusts the test CA the way an installation would be told to.
        m_trust.emplace("SSL_CERT_FILE", m_pki->Ca().string());
        m_broker = peers::Broker::Start(peers::BrokerSetup().Tls(*m_pki).NoStore());
        if (!m_broker) return "the broker simulator did not start";
        for (auto& relay : m_relays) {
            relay = peers::Relay::Start();
            if (!relay) return "dsrelay did not start";
        }
        if (!UseRelays({m_relays[0]->Port(), m_relays[1]->Port()})) return "the broker took no relay list";

        // The broker's plain port is the web site too; NetTimeout bounds every wait.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=" + std::to_string(logLevel) +
                                          "\nNetTimeout=" + std::to_string(kNetTimeoutSeconds) +
                                          "\nBrokerIP=127.0.0.1\nBrokerPort=" + std::to_string(m_broker->Port()) +
                                          "\nBrokerSecurePort=" + std::to_string(m_broker->TlsPort()) +
                                          "\nDiagWebHost=127.0.0.1\nDiagWebPort=" + std::to_string(m_broker->Port()) +
                                          "\n");
        std::filesystem::create_directories("vclient");
        testenv::WriteFile(kCombinedTemplate, Template());
        // The page of the operation without network: the same template.
        testenv::WriteFile("vclient/proxyinfo.htx", Template());
        // The plug-in's network layer keeps the first device it is given: this one lives until
        // the plug-in is gone.
        m_device = std::make_unique<VqDevice>();
        if (m_device->LoadConfiguration() != 0) return "the device did not load qix.ini";

        std::string loadError;
        m_host = peers::DiagnosticHost::Load(&loadError);
        if (!m_host) return "the plug-in did not load: " + loadError;

        // One combined test before any timing: it proves the path works, fixes the page every
        // later one must equal, and records the requests the curl sequence then makes.
        std::string why;
        if (!Page(kConnTestQuery, m_page, why)) return "first conntest: " + why;
        for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{
                 {"http_success", "Successful"},
                 {"broker_success", "Successful"},
                 {"broker_secure_success", "Successful"},
                 {"NUM_PROXIES", "2"},
                 {"PROXY_SUCCESS", RelaySummary({m_relays[0]->Port(), m_relays[1]->Port()}, {true, true})}}) {
            if (PageValue(m_page, key) != want) return "the first page's " + key + " is not " + want + ":\n" + m_page;
        }
        if (PageValue(m_page, "diagnosis").value_or("").find(kAllGood) != 0) return "not all good:\n" + m_page;

        std::string checkPlain, checkTls, proxyList;
        bool web = false;
        for (const auto& r : m_broker->Requests()) {
            if (r.target == kWebTarget && !r.tls) web = true;
            else if (r.page == "CheckConnection") (r.tls ? checkTls : checkPlain) = r.target;
            else if (r.page == "ProxyList") proxyList = r.target;
        }
        if (!web || checkPlain.empty() || checkTls.empty() || proxyList.empty())
            return "the broker did not see the four requests of the combined test";
        const std::string plain = std::string("http://") + kHost + ":" + std::to_string(m_broker->Port());
        const std::string secure = std::string("https://") + kHost + ":" + std::to_string(m_broker->TlsPort());
        const std::string ca = m_pki->Ca().string();
        m_curlGets.push_back(std::make_unique<CurlGet>(plain + kWebTarget, ca));
        m_curlGets.push_back(std::make_unique<CurlGet>(plain + checkPlain, ca));
        m_curlGets.push_back(std::make_unique<CurlGet>(secure + checkTls, ca));
        m_curlGets.push_back(std::make_unique<CurlGet>(plain + proxyList, ca));
        for (const auto& relay : m_relays) {
            const std::string authority = std::string(kHost) + ":" + std::to_string(relay->Port());
            m_relayUrls.push_back("http://" + authority + kRelayTarget);
            m_relayHeads.push_back(std::string("GET ") + kRelayTarget + " HTTP/1.0\r\nHost: " + authority +
                                   "\r\nUser-Agent: conntest_bench\r\n\r\n");
        }
        CurlTimes times;
        if (!CurlSequence(times, why)) return "first curl sequence: " + why;
        if (m_curlGets[3]->Body().find("kxproxies=") == std::string::npos)
            return "curl's relay list has no relays: " + m_curlGets[3]->Body();

        // The page rendered again by the renderer alone, from the values the page shows.
        for (const char* key : kPageKeys) {
            const auto value = PageValue(m_page, key);
            if (!value) return std::string("the page has no row for ") + key;
            m_table.Insert(key, value->c_str());
        }
        std::string rendered;
        if (!Render(rendered) || rendered != m_page) return "the renderer alone wrote another page:\n" + rendered;
        return {};
    }

    void Stop() {
        m_curlGets.clear();
        m_host.reset();
        m_device.reset();
        for (auto& relay : m_relays) relay.reset();
        m_broker.reset();
        m_pki.reset();
        m_trust.reset();
    }

    // From now on the broker lists these relays.
    bool UseRelays(const std::vector<int>& ports) { return m_broker->SetAnswer("ProxyList", ProxyListAnswer(ports)); }

    // One Execute as a host makes it: the request record's socket is the module's end of a
    // socket pair, the page is what the browser's end receives.
    bool Page(const char* query, std::string& page, std::string& why) {
        std::optional<std::string> answer;
        page = m_host->Page(query, m_device.get(), &answer);
        if (answer) why = "the plug-in answered with text instead of a page";
        else if (page.empty()) why = "no page";
        return !answer && !page.empty();
    }

    // The combined test's requests made with curl, in its order.
    bool CurlSequence(CurlTimes& times, std::string& why) {
        static const char* const kSteps[] = {"web site", "broker check", "broker TLS check", "relay list"};
        for (std::size_t i = 0; i < m_curlGets.size(); ++i) {
            if (!m_curlGets[i]->Run(times)) {
                why = std::string("curl: ") + kSteps[i] + " failed";
                return false;
            }
        }
        for (std::size_t i = 0; i < m_relayUrls.size(); ++i) {
            if (!CurlConnectSend(m_relayUrls[i], m_relayHeads[i], false, times) ||
                !CurlConnectSend(m_relayUrls[i], std::string_view(kRelayProbe, sizeof kRelayProbe), true, times)) {
                why = "curl: relay " + std::to_string(i + 1) + " failed";
                return false;
            }
        }
        return true;
    }

    // The page written by the renderer alone from the same table values and template.
    bool Render(std::string& page) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        UniqueFd module(ends[0]), browser(ends[1]);
        OutputGenerator generator;
        generator.setTable(&m_table);
        generator.setSendHeaders(true);
        generator.setSocket(static_cast<unsigned int>(module.Get()));
        generator.setTemplate(kCombinedTemplate);
        const bool ok = generator.ConstructOutputFromTemplate();
        module.Reset();
        page = ReadToEnd(browser.Get());
        return ok;
    }

    // PROXY_SUCCESS as the plug-in writes it for these relays and outcomes (both checks alike).
    static std::string RelaySummary(const std::vector<int>& ports, const std::vector<bool>& passed) {
        std::string text;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const char* v = passed[i] ? "true" : "false";
            text += std::string(kHost) + ":" + std::to_string(ports[i]) + "|~" + v + "|~" + v + "|^";
        }
        return text;
    }

    const std::string& ExpectedPage() const { return m_page; }
    int RelayPort(int i) const { return m_relays[static_cast<std::size_t>(i)]->Port(); }

private:
    std::unique_ptr<peers::TestPki> m_pki;
    std::optional<testenv::ScopedEnv> m_trust;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<peers::Relay> m_relays[2];
    std::unique_ptr<VqDevice> m_device;
    std::unique_ptr<peers::DiagnosticHost> m_host;
    std::string m_page;
    VqLookupTable m_table;
    std::vector<std::unique_ptr<CurlGet>> m_curlGets;
    std::vector<std::string> m_relayUrls;
    std::vector<std::string> m_relayHeads;
};

Rig* g_rig = nullptr;

bool UseLiveRelays(benchmark::State& state) {
    if (g_rig->UseRelays({g_rig->RelayPort(0), g_rig->RelayPort(1)})) return true;
    Fail(state, "the broker took no relay list");
    return false;
}

// ---- benchmarks ---------------------------------------------------------------------------

void BM_ConnTest(benchmark::State& state) {
    if (!UseLiveRelays(state)) return;
    std::string page, why;
    for (auto _ : state) {
        if (!g_rig->Page(kConnTestQuery, page, why)) return Fail(state, why);
        if (page != g_rig->ExpectedPage()) return Fail(state, "another page than the first:\n" + page);
    }
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

void BM_CurlSequence(benchmark::State& state) {
    if (!UseLiveRelays(state)) return;
    CurlTimes times;
    std::string why;
    for (auto _ : state) {
        if (!g_rig->CurlSequence(times, why)) return Fail(state, why);
    }
    // Microseconds per sequence, each the sum over its eight requests.
    const auto perSequence = [&](curl_off_t us) {
        return benchmark::Counter(static_cast<double>(us), benchmark::Counter::kAvgIterations);
    };
    state.counters["lookup_us"] = perSequence(times.lookup);
    state.counters["connect_us"] = perSequence(times.connect);
    state.counters["appconnect_us"] = perSequence(times.appconnect);
    state.counters["starttransfer_us"] = perSequence(times.starttransfer);
    state.counters["total_us"] = perSequence(times.total);
}

// Both one right after the other in every iteration, so both meet the same moment of a busy
// machine; the counter holds the ratio of their sums.
void BM_PairedConnTestCurl(benchmark::State& state) {
    if (!UseLiveRelays(state)) return;
    Clock::duration conntest{}, curl{};
    CurlTimes times;
    std::string page, why;
    bool conntestFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool runConnTest = (side == 0) == conntestFirst;
            const auto start = Clock::now();
            const bool ok = runConnTest ? g_rig->Page(kConnTestQuery, page, why) : g_rig->CurlSequence(times, why);
            (runConnTest ? conntest : curl) += Clock::now() - start;
            if (!ok) return Fail(state, why);
        }
        conntestFirst = !conntestFirst;
    }
    const double c = std::chrono::duration<double>(conntest).count();
    const double k = std::chrono::duration<double>(curl).count();
    if (c > 0 && k > 0) state.counters["time_conntest/curl"] = c / k;
}

void BM_RenderPage(benchmark::State& state) {
    std::string page;
    for (auto _ : state) {
        if (!g_rig->Render(page)) return Fail(state, "the renderer wrote nothing");
    }
    if (page != g_rig->ExpectedPage()) return Fail(state, "the renderer wrote another page");
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

void BM_ExecuteNoNetwork(benchmark::State& state) {
    std::string page, why;
    for (auto _ : state) {
        if (!g_rig->Page(kNoNetworkQuery, page, why)) return Fail(state, why);
    }
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

enum class BadRelay { Refused, Silent, Unaccepted };

void BM_ConnTestDeadRelay(benchmark::State& state, BadRelay kind) {
    // A fresh bad relay for every run: the never-accepted one's queue only fills within a run.
    std::optional<SilentPeer> silent;
    UniqueFd unaccepted;
    int port = -1;
    switch (kind) {
        case BadRelay::Refused: port = peers::FreePort(); break;
        case BadRelay::Silent: port = silent.emplace().Port(); break;
        case BadRelay::Unaccepted: unaccepted = Listen(port); break;
    }
    if (port <= 0) return Fail(state, "no port for the bad relay");
    const std::vector<int> ports{g_rig->RelayPort(0), port};
    if (!g_rig->UseRelays(ports)) return Fail(state, "the broker took no relay list");
    // The checks wait for the relay's answer: a relay that refuses, stays silent or never
    // accepts fails both.
    const std::string summary = Rig::RelaySummary(ports, {true, false});
    std::string page, why;
    for (auto _ : state) {
        if (!g_rig->Page(kConnTestQuery, page, why)) return Fail(state, why);
    }
    if (PageValue(page, "PROXY_SUCCESS") != summary) return Fail(state, "unexpected relay results:\n" + page);
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

BENCHMARK(BM_ConnTest)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlSequence)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedConnTestCurl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderPage)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteNoNetwork)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConnTestDeadRelay, refused, BadRelay::Refused)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConnTestDeadRelay, silent, BadRelay::Silent)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConnTestDeadRelay, unaccepted, BadRelay::Unaccepted)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console table, then the figures: medians when repetitions were asked for, else the best
// runs (times in microseconds, as every benchmark reports them).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[name] = time;
                m_medianCpu[name] = run.GetAdjustedCPUTime();
                for (const auto& [counter, value] : run.counters) m_medianCounters[name + " " + counter] = value;
            } else if (run.run_type == Run::RT_Iteration) {
                auto [it, fresh] = m_best.try_emplace(name, time);
                if (fresh || time <= it->second) m_bestCpu[name] = run.GetAdjustedCPUTime();
                if (!fresh && time < it->second) it->second = time;
                for (const auto& [counter, value] : run.counters) m_lastCounters[name + " " + counter] = value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const bool medians = !m_medians.empty();
        const auto& times = medians ? m_medians : m_best;
        const auto& cpu = medians ? m_medianCpu : m_bestCpu;
        const auto& counters = medians ? m_medianCounters : m_lastCounters;
        const char* kind = medians ? "median" : "best";
        const auto time = [&](const std::string& name) {
            const auto it = times.find(name);
            return it == times.end() ? -1.0 : it->second;
        };
        const auto counter = [&](const std::string& name, const char* what) {
            const auto it = counters.find(name + " " + what);
            return it == counters.end() ? -1.0 : it->second;
        };
        const double conntest = time(kConnTestName), curl = time(kCurlName);
        if (conntest > 0) std::printf("conntest (%s): %.1f us\n", kind, conntest);
        if (curl > 0) {
            std::printf("curl sequence (%s): %.1f us; curl's own sums: lookup %.0f, connect %.0f, appconnect %.0f, "
                        "starttransfer %.0f, total %.0f us\n",
                        kind, curl, counter(kCurlName, "lookup_us"), counter(kCurlName, "connect_us"),
                        counter(kCurlName, "appconnect_us"), counter(kCurlName, "starttransfer_us"),
                        counter(kCurlName, "total_us"));
        }
        if (conntest > 0 && curl > 0) {
            // This process's CPU time (the peers' is not in it) moves less when the machine is busy.
            const auto c = cpu.find(kConnTestName), k = cpu.find(kCurlName);
            const double cpuRatio = c != cpu.end() && k != cpu.end() && k->second > 0 ? c->second / k->second : -1;
            std::printf("ratio (%s) conntest / curl sequence: %.2f (goal <= 1.0; client CPU conntest/curl: %.2f)\n",
                        kind, conntest / curl, cpuRatio);
        }
        if (const double paired = counter(kPairedName, "time_conntest/curl"); paired > 0)
            std::printf("paired (%s) conntest / curl sequence: %.2f\n", kind, paired);
        if (const double render = time(kRenderName); render > 0)
            std::printf("page: %.0f bytes, rendered in %.1f us (%s) by the renderer alone\n",
                        counter(kRenderName, "page_bytes"), render, kind);
        if (const double none = time(kNoNetworkName); none > 0)
            std::printf("Execute without network, same template (%s): %.1f us, %.0f bytes\n", kind, none,
                        counter(kNoNetworkName, "page_bytes"));
        for (const char* bad : kBadRelayNames) {
            const double t = time(std::string("BM_ConnTestDeadRelay/") + bad + "/real_time");
            if (t <= 0 || conntest <= 0) continue;
            const double added = t - conntest;
            std::printf("a %s relay in place of a live one adds (%s): %.1f us = %.4f NetTimeout (%d s; goal <= 1)\n",
                        bad, kind, added, added / (kNetTimeoutSeconds * 1e6), kNetTimeoutSeconds);
        }
    }

private:
    std::map<std::string, double> m_medians, m_best, m_medianCpu, m_bestCpu, m_medianCounters, m_lastCounters;
};

}  // namespace

int main(int argc, char** argv) {
    const long logLevel = TakeFlag(argc, argv, "log_level", kDefaultLogLevel);
    if (!InitializeBenchmark(argc, argv, kPairedDefaults)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    int status = 0;
    {
        // A private folder (qix.ini, the templates, the logs), object namespace and registry
        // folder, and none of the machine's proxy variables for either side.
        testenv::NetworkWorkDir dir;
        Rig rig;
        const std::string why = rig.Start(logLevel);
        if (!why.empty()) {
            std::fprintf(stderr, "conntest_bench: %s\n", why.c_str());
            status = 1;
        } else {
            g_rig = &rig;
            SummaryReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            g_rig = nullptr;
            if (g_failed) status = 1;
        }
        rig.Stop();
    }
    benchmark::Shutdown();
    curl_global_cleanup();
    return status;
}
