// The diagnostic plug-in's proxy page and relay test as a host drives them: the plug-in loaded
// by path, Execute with the browser's end of a socket pair, the broker simulator as broker,
// real dsrelay programs as relays and a real SOCKS proxy for the reports.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqDevice.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/peer/DiagnosticHost.h"
#include "tests/peer/Peers.h"
#include "tests/peer/RelayPeer.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/SilentPort.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr char kHeader[] = "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n";
constexpr char kProxyTemplate[] =
    "[%vqstatus%]|[%proxy_server%]|[%proxy_http_ip%]|[%proxy_http_port%]|[%proxy_https_ip%]|"
    "[%proxy_https_port%]|[%proxy_is_socks%]|[%proxy_server_model%]\n";
constexpr char kDefaultTemplate[] =
    "[%vqstatus%]|[%diagtag1%][%value1%]|[%diagtag2%][%value2%]|[%diagtag3%][%value3%]|[%diagtag4%][%value4%]|"
    "[%NUM_PROXIES%]|[%PROXY_SUCCESS%]\n";
constexpr char kAllPassed[] = "HTTP and kXprotocol both Succeeded";
constexpr char kAllFailed[] = "HTTP and kXprotocol both FAILED";

// A relay stand-in on a loopback port: the relay test's two connections, one after the other,
// each handled by script on the stand-in's own thread.
class FakeRelay {
public:
    static constexpr int kConnections = 2;
    explicit FakeRelay(std::function<void(int fd)> script) : m_listen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen.Get(), kConnections);
        ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, script] {
            for (int i = 0; i < kConnections && testpeer::WaitReadable(m_listen.Get()); ++i) {
                platform::UniqueFd conn(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (conn) script(conn.Get());
            }
        });
    }
    ~FakeRelay() { m_thread.join(); }
    int Port() const { return m_port; }

private:
    platform::UniqueFd m_listen;
    int m_port = 0;
    std::thread m_thread;
};

// The first bytes the client sent (its whole request, on loopback).
void ReadOnce(int fd) {
    char buffer[512];
    if (testpeer::WaitReadable(fd)) [[maybe_unused]] const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
}

std::string ProxyListAnswer(const std::string& details) {
    return "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=" + details + "\r\n";
}

class DiagnosticProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_broker = peers::Broker::Start();
        ASSERT_TRUE(m_broker);
        // Identifiers with characters that the relay list request must encode.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(m_broker->Port()) + "\nDiagWebHost=127.0.0.1\nDiagWebPort=" +
                                          std::to_string(m_broker->Port()) +
                                          "\nDomainSID=d/m+1\nVendorSID=v:2\nBrokerSID=b3\n");
        // One device for the whole test: the plug-in keeps the first device it is handed.
        m_device = std::make_unique<VqDevice>();
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
        std::filesystem::create_directories("vclient");
        testenv::WriteFile("vclient/proxyinfo.htx", kProxyTemplate);
        testenv::WriteFile("vclient/diagoutput.htx", kDefaultTemplate);
        testenv::WriteFile("vclient/mine.htx", "mine:[%proxy_server%]|[%proxy_is_socks%]\n");
        std::string error;
        m_host = peers::DiagnosticHost::Load(&error);
        ASSERT_TRUE(m_host) << error;
    }
    // The browser's proxy list ("" for none), read again by the same device.
    void UseProxyList(const std::string& list) {
        if (list.empty()) m_dir.WriteInternetSettings("ProxyEnable=dword:00000000\n");
        else m_dir.WriteProxyList(list);
        m_device->InitProxyVars();
    }
    // What the browser received for one request.
    std::string Page(const std::string& query) {
        std::optional<std::string> answer;
        const std::string page = m_host->Page(query, m_device.get(), &answer);
        EXPECT_FALSE(answer);
        return page;
    }
    // The reports so far as (operation, result), decoded.
    std::vector<std::pair<std::string, std::string>> Reports() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : m_broker->RequestsFor("ReportDiagnostics"))
            out.emplace_back(PercentDecode(r.Param("operation").value_or("")),
                             PercentDecode(r.Param("result").value_or("")));
        return out;
    }

    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
    std::unique_ptr<peers::DiagnosticHost> m_host;
};

TEST_F(DiagnosticProxyTest, ProxyPageShowsTheDeviceProxy) {
    const std::string http = std::to_string(peers::FreePort());
    const std::string https = std::to_string(peers::FreePort());
    struct Case {
        std::string list;
        std::string query;
        std::string page;  // without the header; empty: nothing was sent
    };
    const Case cases[] = {
        {"", "operation=proxyinfo", "200|None|n/a|n/a|n/a|n/a|n/a|n/a\n"},
        {"socks=127.0.0.1:1080", "operation=proxyinfo", "200|socks=127.0.0.1:1080|127.0.0.1|1080|127.0.0.1|1080|Yes|\n"},
        {"http=127.0.0.1:" + http + ";https=127.0.0.2:" + https, "operation=proxyinfo",
         "200|http=127.0.0.1:" + http + ";https=127.0.0.2:" + https + "|127.0.0.1|" + http + "|127.0.0.2|" + https +
             "|No|\n"},
        // The request's own template: the proxy values alone send no page; another result does.
        {"", "operation=proxyinfo&template=mine.htx", ""},
        {"socks=127.0.0.1:1080", "operation=proxyinfo,http&template=mine.htx", "mine:socks=127.0.0.1:1080|Yes\n"},
    };
    for (const Case& c : cases) {
        UseProxyList(c.list);
        EXPECT_EQ(Page(c.query), c.page.empty() ? "" : kHeader + c.page) << c.list << " " << c.query;
    }
    EXPECT_TRUE(Reports().empty());

    // A password typed into the list is neither shown nor logged by the plug-in (the device's
    // own reading of the list logs it before). The user name "localhost" keeps the device's
    // misread proxy address off the resolver.
    UseProxyList("http=localhost:s3cret@127.0.0.1:" + http);
    const std::size_t logged = testenv::ReadFile("VqDebug.log").size();
    const std::string page = Page("operation=proxyinfo&notifybroker=1");
    EXPECT_NE(page.find("|http=127.0.0.1:" + http + "|"), std::string::npos) << page;
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << page;
    const std::string log = testenv::ReadFile("VqDebug.log").substr(logged);
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(DiagnosticProxyTest, NoProxyIsReportedOnce) {
    UseProxyList("");
    Page("operation=proxyinfo&notifybroker=1");
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(std::string("proxyinfo"), std::string("No proxy")));
    EXPECT_TRUE(m_broker->RequestsFor("RecordHttpProxy").empty());
}

TEST_F(DiagnosticProxyTest, SocksProxyIsReportedValueByValue) {
    auto socks = peers::StartDante();
    ASSERT_TRUE(socks);
    const std::string port = std::to_string(socks->Port());
    UseProxyList("socks=127.0.0.1:" + port);
    EXPECT_EQ(Page("operation=proxyinfo&notifybroker=1"),
              kHeader + ("200|socks=127.0.0.1:" + port + "|127.0.0.1|" + port + "|127.0.0.1|" + port + "|Yes|\n"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"proxyserver", "socks=127.0.0.1:" + port},
        {"proxy_http_ip", "127.0.0.1"},
        {"proxy_http_port", port},
        {"proxy_https_ip", "127.0.0.1"},
        {"proxy_https_port", port},
        {"proxy_is_socks", "Yes"},
        {"proxy_server_model", ""},
    };
    EXPECT_EQ(Reports(), expected);
    int recorded = 0;
    for (const auto& r : m_broker->RequestsFor("RecordHttpProxy")) {
        if (r.Param("credType") != "diag") continue;
        ++recorded;
        EXPECT_EQ(r.Param("proxy_is_socks"), "Yes") << r.query;
    }
    EXPECT_EQ(recorded, 1);
}

TEST_F(DiagnosticProxyTest, RelaysAreTestedOverHttpAndTheProbe) {
    auto first = peers::Relay::Start();
    auto second = peers::Relay::Start();
    ASSERT_TRUE(first && second);
    const std::string one = "127.0.0.1:" + std::to_string(first->Port());
    const std::string two = "127.0.0.1:" + std::to_string(second->Port());
    const std::string dead = "127.0.0.1:" + std::to_string(peers::FreePort());
    ASSERT_TRUE(m_broker->SetAnswer("ProxyList", ProxyListAnswer("numkxproxies=3&kxproxies=" + one + ";" + dead +
                                                                 ";" + two)));

    EXPECT_EQ(Page("operation=kxproxy&notifybroker=2"),
              kHeader + ("200|&amp;numkxproxies=3|&amp;" + one + "=" + kAllPassed + "|&amp;" + dead + "=" + kAllFailed + "|&amp;" + two +
                         "=" + kAllPassed + "|3|" + one + "|~true|~true|^" + dead + "|~false|~false|^" + two +
                         "|~true|~true|^\n"));
    const auto lists = m_broker->RequestsFor("ProxyList");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].query, "domainSID=d%2Fm%2B1&vendorSID=v%3A2&brokerSID=b3&appSID=3");
    // Failures only: from the first failure on, every relay is reported.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"kxproxy", dead + ": " + kAllFailed},
        {"kxproxy", two + ": " + kAllPassed},
    };
    EXPECT_EQ(Reports(), expected);
}

// A relay that answers neither test before it holds both: it passes only when a relay's two
// tests are made side by side, as they must be for a silent relay to cost one NetTimeout.
TEST_F(DiagnosticProxyTest, ARelaysTwoTestsAreMadeSideBySide) {
    testenv::WriteFile("vclient/diagoutput.htx", "[%value2%]\n");
    int port = 0;
    const platform::sockets::OwnedSocket listening = testpeer::ListenOnLoopback(2, port);
    ASSERT_TRUE(listening);
    std::thread relay([&] {
        std::vector<platform::UniqueFd> held;
        while (held.size() < 2 && testpeer::WaitReadable(listening.Get()))
            held.emplace_back(::accept4(listening.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        for (const platform::UniqueFd& c : held) {
            const std::string first = testpeer::ReadUntil(c.Get(), "", 1);
            if (first.starts_with("G")) testpeer::SendText(c.Get(), "HTTP/1.0 200 OK\r\n\r\n");
            else testpeer::SendText(c.Get(), std::string("\x0C\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00", 12));
        }
    });
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(m_broker->SetAnswer("ProxyList", ProxyListAnswer("numkxproxies=1&kxproxies=" + address)));
    EXPECT_EQ(Page("operation=kxproxy"), kHeader + std::string(kAllPassed) + "\n");
    relay.join();
}

TEST_F(DiagnosticProxyTest, RelayRowsPassOnlyOnTheRelaysAnswer) {
    std::string settings = testenv::ReadFile("qix.ini");
    settings.replace(settings.find("NetTimeout=2"), 12, "NetTimeout=1");
    testenv::WriteFile("qix.ini", settings);
    testenv::WriteFile("vclient/diagoutput.htx", "[%value2%]|[%PROXY_SUCCESS%]|[%PROXY_DETAIL%]|[%relay_verdict%]\n");
    auto relay = peers::Relay::Start();
    ASSERT_TRUE(relay);
    const std::string none = "Desktop sharing through the relays will fail: none of the 1 relays answered.";
    enum class Kind { Dsrelay, Silent, Closes, Garbage };
    struct Case {
        Kind kind;
        const char* verdict;
        std::string httpReason, probeReason, relayVerdict;
    } cases[] = {
        {Kind::Dsrelay, kAllPassed, "", "", ""},
        {Kind::Silent, kAllFailed, "timed out after 1 s", "timed out after 1 s", none},
        {Kind::Closes, kAllFailed, "closed without an answer", "closed without an answer", none},
        {Kind::Garbage, kAllFailed, "not an HTTP answer", "wrong answer to the probe", none},
    };
    for (const Case& c : cases) {
        std::unique_ptr<FakeRelay> fake;
        switch (c.kind) {
            case Kind::Dsrelay: break;
            // Holds each connection until the client gives up.
            case Kind::Silent: fake = std::make_unique<FakeRelay>([](int fd) { testpeer::ReadUntil(fd, "never"); }); break;
            case Kind::Closes: fake = std::make_unique<FakeRelay>(ReadOnce); break;
            case Kind::Garbage:
                fake = std::make_unique<FakeRelay>([](int fd) {
                    ReadOnce(fd);
                    testpeer::SendText(fd, "SSH-2.0-OpenSSH_9.6\r\n");
                });
                break;
        }
        const std::string address = "127.0.0.1:" + std::to_string(fake ? fake->Port() : relay->Port());
        ASSERT_TRUE(m_broker->SetAnswer("ProxyList", ProxyListAnswer("numkxproxies=1&kxproxies=" + address)));
        const bool passed = c.kind == Kind::Dsrelay;
        EXPECT_EQ(Page("operation=kxproxy"),
                  kHeader + (std::string(c.verdict) + "|" + address + "|~" + (passed ? "true" : "false") + "|~" +
                             (passed ? "true" : "false") + "|^|" + address + "|~" + c.httpReason + "|~" +
                             c.probeReason + "|^|" + c.relayVerdict + "\n"));
    }
}

TEST_F(DiagnosticProxyTest, RelayListsAsTheBrokerGivesThem) {
    auto relay = peers::Relay::Start();
    ASSERT_TRUE(relay);
    const std::string live = "127.0.0.1:" + std::to_string(relay->Port());
    const std::string dead = "127.0.0.1:" + std::to_string(peers::FreePort());
    const std::string deadEntry = dead + "|~false|~false|^";
    std::string tenDead, tenDeadSummary;
    for (int i = 0; i < 10; ++i) {
        tenDead += (i ? ";" : "") + dead;
        tenDeadSummary += deadEntry;
    }
    const std::string failed = "=" + std::string(kAllFailed);
    struct Case {
        std::string details;
        std::string page;  // without the header; empty: nothing was sent
    };
    const Case cases[] = {
        // Items without ":" are skipped; fewer items than announced test what there is.
        {"numkxproxies=3&kxproxies=nocolon;" + live + ";" + dead,
         "200|&amp;numkxproxies=3|&amp;" + live + "=" + kAllPassed + "|&amp;" + dead + failed + "||3|" + live + "|~true|~true|^" +
             deadEntry + "\n"},
        // Announced beyond the limit: 64 records at most.
        {"numkxproxies=100000&kxproxies=" + dead, "200|&amp;numkxproxies=64|&amp;" + dead + failed + "|||100000|" + deadEntry + "\n"},
        // The summary holds every relay, never cut.
        {"numkxproxies=10&kxproxies=" + tenDead, "200|&amp;numkxproxies=10|&amp;" + dead + failed + "|&amp;" + dead + failed + "|&amp;" +
                                                     dead + failed + "|10|" + tenDeadSummary + "\n"},
        {"numkxproxies=0&kxproxies=" + live, ""},
        {"numkxproxies=-2&kxproxies=" + live, ""},
        {"kxproxies=" + live, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_broker->SetAnswer("ProxyList", ProxyListAnswer(c.details)));
        EXPECT_EQ(Page("operation=kxproxy"), c.page.empty() ? "" : kHeader + c.page) << c.details;
    }
    EXPECT_TRUE(Reports().empty());

    m_broker.reset();
    EXPECT_EQ(Page("operation=kxproxy"), std::string(kHeader) + "200|&amp;ConnectionError=-1|||||\n");
}

// Relays are tested side by side within the run's one deadline (ReportRunTimeout), however long
// NetTimeout is: silent relays take what is left of it, the rest are not run, every row says
// which, and the broker's order holds.
TEST_F(DiagnosticProxyTest, SilentRelaysEndByTheRunsDeadline) {
    std::string settings = testenv::ReadFile("qix.ini");
    settings.replace(settings.find("NetTimeout=2"), 12, "NetTimeout=60\nReportRunTimeout=2");
    testenv::WriteFile("qix.ini", settings);
    testenv::WriteFile("vclient/diagoutput.htx", "[%PROXY_DETAIL%]|[%relay_verdict%]\n");
    constexpr int kRelays = 10;  // more than the threads that test them
    std::vector<testpeer::SilentPort> silent(kRelays);  // connections wait in the backlog, never answered
    std::string list, detail;
    const std::string cut = "timed out: the check&#39;s time (2 s) ran out";
    const std::string notRun = "not run: the check&#39;s time (2 s) ran out";
    for (int i = 0; i < kRelays; ++i) {
        ASSERT_NE(silent[i].port, 0);
        const std::string address = "127.0.0.1:" + std::to_string(silent[i].port);
        list += (i ? ";" : "") + address;
        // Eight tests start at once, both of each of the first four relays, and are cut by the
        // deadline; the others never start.
        const std::string& shown = i < 4 ? cut : notRun;
        detail += address + "|~" + shown + "|~" + shown + "|^";
    }
    ASSERT_TRUE(m_broker->SetAnswer("ProxyList", ProxyListAnswer("numkxproxies=10&kxproxies=" + list)));
    EXPECT_EQ(Page("operation=kxproxy&notifybroker=2"),
              kHeader + detail + "|Desktop sharing through the relays will fail: none of the 4 relays answered.\n");
    // Reports are requests of the run too: none goes out after its deadline.
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
