// The route of each request: which proxy, which credentials go with it, and when it goes direct,
// for the browser's list and for the environment variables; then what proxies on loopback
// actually receive.
#include "runtime/net/ProxyRoute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/unit/NetworkWorkDir.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using testenv::ScopedEnv;
using Variables = std::vector<std::pair<const char*, std::string>>;

// Recorded and registered, so no proxy report leaves these tests.
constexpr const char* kSettings = "[Tembrix]\nLogLevel=4\nproxyRecorded=1\nDeviceSID=dev-1\nNetTimeout=5\n";

std::string Describe(const ProxyRoute& r) {
    if (!r.proxy) return "direct";
    return std::string(r.socks ? "socks " : "http ") + r.host + ":" + std::to_string(r.port) +
           (r.auth.empty() ? "" : " " + r.auth);
}

TEST(ProxyRoute, EachRequestTakesItsEntryAndOnlyThatEntrysCredentials) {
    struct Case {
        const char* registry;  // the browser's list, or null for the environment variables
        Variables variables;
        const char* typed;  // credentials the user typed for the proxy
        const char* destination;
        const char* plain;
        const char* tls;
        const char* login;  // what a SOCKS or HTTP proxy login would use
    };
    const Case cases[] = {
        // Credentials from http_proxy never go to https_proxy's host, nor the other way round.
        {nullptr,
         {{"http_proxy", "http://alice:s3cret@127.0.0.1:3128"}, {"https_proxy", "http://127.0.0.1:3129"}},
         nullptr, "broker.example", "http 127.0.0.1:3128 YWxpY2U6czNjcmV0", "http 127.0.0.1:3129", "alice:s3cret"},
        {nullptr, {{"http_proxy", "http://a:1"}, {"https_proxy", "http://bob:pw@b:2"}}, nullptr, "broker.example",
         "http a:1", "http b:2 Ym9iOnB3", ""},
        {nullptr, {{"all_proxy", "http://c:d@p:3"}}, nullptr, "broker.example", "http p:3 Yzpk", "http p:3 Yzpk",
         "c:d"},
        // The SOCKS proxy logs in with its own credentials or none.
        {nullptr, {{"http_proxy", "http://alice:s3cret@h:1"}, {"all_proxy", "socks5://s:1080"}}, nullptr,
         "broker.example", "socks s:1080", "socks s:1080", ""},
        {nullptr, {{"http_proxy", "http://alice:s3cret@h:1"}, {"all_proxy", "socks5://u:p@s:1080"}}, nullptr,
         "broker.example", "socks s:1080", "socks s:1080", "u:p"},
        // The scheme tells SOCKS from HTTP in the variables; the browser's list keeps its name rule.
        {nullptr, {{"http_proxy", "http://socks-gw.example:3128"}}, nullptr, "broker.example",
         "http socks-gw.example:3128", "direct", ""},
        {"http=socks-gw.example:3128", {}, nullptr, "broker.example", "socks socks-gw.example:3128",
         "socks socks-gw.example:3128", ""},
        // The browser's list has one set of credentials, typed for its proxy.
        {"http=a:80;https=b:443", {}, "u:p", "broker.example", "http a:80 dTpw", "http b:443 dTpw", "u:p"},
        // A scheme without an entry of its own goes direct.
        {nullptr, {{"https_proxy", "http://b:2"}}, nullptr, "broker.example", "direct", "http b:2", ""},
        // no_proxy, for the variables only.
        {nullptr, {{"http_proxy", "http://a:1"}, {"no_proxy", ".example"}}, nullptr, "broker.example", "direct",
         "direct", ""},
        {nullptr, {{"all_proxy", "http://a:1"}, {"NO_PROXY", "other.example, 10.0.0.0/8"}}, nullptr, "10.1.2.3",
         "direct", "direct", ""},
        {nullptr, {{"all_proxy", "socks5://s:1"}, {"no_proxy", "broker.example"}}, nullptr, "broker.example",
         "direct", "direct", ""},
        {nullptr, {{"http_proxy", "http://a:1"}, {"no_proxy", "other.example"}}, nullptr, "broker.example",
         "http a:1", "direct", ""},
        {"http=a:80;https=b:443", {{"no_proxy", "*"}}, nullptr, "broker.example", "http a:80", "http b:443", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry ? c.registry : c.variables.front().second);
        testenv::NetworkWorkDir dir;
        testenv::WriteFile(dir.path() / "qix.ini", kSettings);
        if (c.registry) dir.WriteProxyList(c.registry);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.variables) env.push_back(std::make_unique<ScopedEnv>(name, value));
        VqDevice device;
        if (c.typed) device.SetProxyCredentials(c.typed);
        SetCurrentDevice(&device);
        EXPECT_EQ(Describe(ChooseProxyRoute(c.destination, 80, false, VqNetUtil::kModeNormal)), c.plain);
        EXPECT_EQ(Describe(ChooseProxyRoute(c.destination, 443, true, VqNetUtil::kModeNormal)), c.tls);
        const char* login = device.GetProxyUserPass();
        EXPECT_STREQ(login ? login : "", c.login);
    }
}

// Takes one connection on 127.0.0.1, keeps the request head, answers, and reads on until the
// client closes (so the answer is never cut by a reset).
class RecordingPeer {
public:
    explicit RecordingPeer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_listener.Get(), 1), 0);
        EXPECT_EQ(::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~RecordingPeer() { Stop(); }
    int Port() const { return m_port; }
    // What arrived; "" when nobody connected.
    std::string Received() {
        Stop();
        return m_received;
    }

private:
    static constexpr int kGuardSeconds = 20;  // a test gone wrong fails instead of hanging

    void Run() {
        const platform::UniqueFd fd(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return;
        const timeval guard{kGuardSeconds, 0};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        char chunk[4096];
        while (m_received.find("\n\n") == std::string::npos && m_received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd.Get(), chunk, sizeof chunk, 0);
            if (n <= 0) return;
            m_received.append(chunk, static_cast<std::size_t>(n));
        }
        ::send(fd.Get(), m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd.Get(), SHUT_WR);
        while (::recv(fd.Get(), chunk, sizeof chunk, 0) > 0) {
        }
    }
    void Stop() {
        // Wakes an accept that no client came for.
        ::shutdown(m_listener.Get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }

    std::string m_answer;
    platform::UniqueFd m_listener;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

constexpr const char* kBrokerAnswer = "HTTP/1.0 200 OK\r\n\r\nStatusCode=200\r\n";

class ProxyRequestTest : public ::testing::Test {
protected:
    ProxyRequestTest() { testenv::WriteFile(m_dir.path() / "qix.ini", kSettings); }
    ~ProxyRequestTest() override { m_device.reset(); }
    void MakeDevice() {
        m_device = std::make_unique<VqDevice>();
        SetCurrentDevice(m_device.get());
        ASSERT_TRUE(m_device->IsProxyEnabled());
    }
    int Request(int port, bool tls) {
        TextStream sink;
        std::string path = "/pyrn/CheckConnection.jsp?x=1";
        return m_net.ConnectRequest("127.0.0.1", static_cast<std::uint16_t>(port), path.data(), &sink, nullptr, tls,
                                    false, false, VqNetUtil::kModeNormal, false);
    }

    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<VqDevice> m_device;
    VqNetUtil m_net;
};

TEST_F(ProxyRequestTest, HttpProxyCredentialsNeverReachTheHttpsProxy) {
    RecordingPeer httpProxy(kBrokerAnswer);
    RecordingPeer httpsProxy("HTTP/1.0 403 Forbidden\r\n\r\n");
    ScopedEnv http("http_proxy", "http://alice:s3cret@127.0.0.1:" + std::to_string(httpProxy.Port()));
    ScopedEnv https("https_proxy", "http://127.0.0.1:" + std::to_string(httpsProxy.Port()));
    MakeDevice();

    EXPECT_EQ(Request(8080, false), 0);
    EXPECT_EQ(Request(8443, true), -1);  // refused by the fake proxy, after its CONNECT was seen
    const std::string toHttp = httpProxy.Received();
    EXPECT_EQ(toHttp.rfind("GET http://127.0.0.1:8080/pyrn/CheckConnection.jsp?x=1 HTTP/1.0\n", 0), 0u) << toHttp;
    EXPECT_NE(toHttp.find("Proxy-Authorization: Basic YWxpY2U6czNjcmV0"), std::string::npos) << toHttp;
    const std::string toHttps = httpsProxy.Received();
    EXPECT_EQ(toHttps.rfind("CONNECT 127.0.0.1:8443 HTTP/1.0\n", 0), 0u) << toHttps;
    EXPECT_EQ(toHttps.find("Proxy-Authorization"), std::string::npos) << toHttps;
}

TEST_F(ProxyRequestTest, NoProxyReachesTheBrokerDirectly) {
    // The proxy's port refuses: bound, never listening.
    const platform::UniqueFd refusing(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(refusing.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(refusing.Get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    RecordingPeer broker(kBrokerAnswer);
    ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ScopedEnv noProxy("no_proxy", "localhost, 127.0.0.1");
    MakeDevice();

    EXPECT_EQ(Request(broker.Port(), false), 0);
    EXPECT_EQ(broker.Received().rfind("GET /pyrn/CheckConnection.jsp?x=1 HTTP/1.0\n", 0), 0u);
}

}  // namespace
