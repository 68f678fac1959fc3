// The proxy route end to end against real proxies (squid, microsocks, dante) and the broker
// simulator: absolute-form requests, CONNECT and SOCKS 5 tunnels, credentials, and the proxy
// reports that reach the broker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/Peers.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using peers::Credentials;
// Strings the log must never contain; ExpectNoSecretsLogged searches for each of them.
constexpr const char* kSecrets[] = {"s3cret", "YWpsD1J7wwRnmtZ1", "wrongpw", "YWaoY6Y2x1Lapvqkqa=="};

// Each test gets its own work folder and a plain broker from SetUp; Configure then builds the
// device that VqNetUtil uses, and a test may start peers and call Configure more than once.
class ProxyTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_work.emplace();
        m_broker = peers::Broker::Start();
        ASSERT_TRUE(m_broker);
    }
    void TearDown() override {
        // The device goes before the work folder it was configured from; the broker member is
        // destroyed only after TearDown.
        m_device.reset();
        m_work.reset();
    }

    // Settings and the browser's proxy list, then the device that requests use.
    void Configure(const std::string& proxyList, const std::string& deviceSID = "None") {
        // DeviceSID defaults to None, which these tests use as an unregistered device: its tunnel
        // report carries no deviceSID, while dev-1 comes back as the deviceSID parameter.
        testenv::WriteFile(m_work->path() / "qix.ini",
                           "[Tembrix]\nLogLevel=4\nBrokerIP=127.0.0.1\nBrokerPort=" + std::to_string(m_broker->Port()) +
                               "\nBrokerSecurePort=443\nDeviceUID=10.0.0.7-xyz\nDeviceSID=" + deviceSID +
                               "\nDomainSID=dom\nVendorSID=ven\nBrokerSID=bro\n");
        m_work->WriteProxyList(proxyList);
        // Releasing the log and the previous device before the new one is built lets Configure run
        // again within one test; the asserts stop early if the new device is not current or the
        // list enabled no proxy.
        VqLog::ReleaseInstance();
        m_device.reset();
        m_device = std::make_unique<VqDevice>();
        SetCurrentDevice(m_device.get());
        ASSERT_EQ(CurrentDevice(), m_device.get());
        ASSERT_TRUE(m_device->IsProxyEnabled());
    }

    std::string BrokerPath(const std::string& page) const { return "/pyrn/" + page + ".jsp?probe=1"; }

    // Returns ConnectRequest's result, 0 or -1 in these tests; its sixth argument is false here
    // and true only in fetchTls below, and tunnel asks for a CONNECT tunnel through an HTTP proxy.
    int Fetch(VqNetUtil& net, bool tunnel = false) {
        TextStream sink;
        std::string path = BrokerPath("CheckConnection");
        return net.ConnectRequest("127.0.0.1", static_cast<std::uint16_t>(m_broker->Port()), path.data(), &sink,
                                  nullptr, false, tunnel, false, VqNetUtil::kModeNormal, false);
    }

    // Copies of the broker's requests to one page, in arrival order, so tests can count and index
    // them.
    std::vector<peers::BrokerRequest> Requests(const std::string& page) const {
        std::vector<peers::BrokerRequest> out;
        for (auto& r : m_broker->Requests())
            if (r.page == page) out.push_back(r);
        return out;
    }

    std::string Log() { return m_work->Log(); }
    void ExpectNoSecretsLogged() {
        const std::string log = Log();
        for (const char* s : kSecrets) EXPECT_EQ(log.find(s), std::string::npos) << s;
    }
    // An absent setting reads as the empty string.
    std::string Setting(const char* key) {
        return VqSettings::GetInstance()->GetSettingString(key).value_or("");
    }

    // A raw loopback socket for driving EstablishProxyConnect and EstablishSocksConnect by hand;
    // an empty UniqueFd means connect failed.
    static platform::UniqueFd ConnectTo(int port) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return platform::UniqueFd();
        return fd;
    }

    // Held in an optional so SetUp makes a fresh folder per test and TearDown removes it at a
    // chosen point.
    std::optional<testenv::NetworkWorkDir> m_work;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
};

TEST_F(ProxyTunnelTest, OpenSquidCarriesAbsoluteFormRequestsAndConnectTunnels) {
    auto squid = peers::StartSquid();
    ASSERT_TRUE(squid);
    Configure("127.0.0.1:" + std::to_string(squid->Port()));
    VqNetUtil net;

    // Without a tunnel the request goes to squid in absolute form and squid forwards it itself.
    ASSERT_EQ(Fetch(net), 0);
    auto seen = Requests("CheckConnection");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].Header("Via").value_or("").find("squid"), std::string::npos);  // squid forwarded it
    // A plain forwarded request does not mark the tunnel as working.
    EXPECT_FALSE(m_device->IsProxyTunnelOK());

    // Through the tunnel the broker sees the request exactly as sent, absolute form and all.
    for (int round = 0; round < 2; ++round) ASSERT_EQ(Fetch(net, true), 0) << round;
    // Three requests: the forwarded one and the two tunnelled rounds.
    seen = Requests("CheckConnection");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].target, "http://127.0.0.1:" + std::to_string(m_broker->Port()) + BrokerPath("CheckConnection"));
    // Inside the tunnel squid only relays bytes, so no Via header is added.
    EXPECT_FALSE(seen[1].Header("Via"));
    EXPECT_TRUE(m_device->IsProxyTunnelOK());

    // Unregistered device: the tunnel's proxy is reported once, then remembered as recorded.
    const auto reports = Requests("RecordHttpProxy");
    // Two successful tunnels yielded a single report, matching the proxyRecorded setting checked
    // below.
    ASSERT_EQ(reports.size(), 1u);
    // Parameters are compared as the broker received them, percent-encoded.
    EXPECT_EQ(reports[0].Param("credType"), "util%20estbProxy");
    EXPECT_EQ(reports[0].Param("proxy_is_socks"), "No");
    EXPECT_EQ(reports[0].Param("proxyID"), "http");
    // The address matches the start of the DeviceUID that Configure writes.
    EXPECT_EQ(reports[0].Param("ipAddress"), "10.0.0.7");
    EXPECT_EQ(reports[0].Param("retcode"), "HTTP%2F1.1%20200%20Connection%20establis");
    EXPECT_FALSE(reports[0].Param("deviceSID"));
    EXPECT_EQ(Setting("proxyRecorded"), "1");
}

TEST_F(ProxyTunnelTest, RegisteredDeviceReportsNoSuccessfulTunnel) {
    auto squid = peers::StartSquid();
    ASSERT_TRUE(squid);
    Configure("127.0.0.1:" + std::to_string(squid->Port()), "dev-1");
    VqNetUtil net;
    // A successful tunnel from a registered device sends no report, so the only report below comes
    // from the refused CONNECT.
    ASSERT_EQ(Fetch(net, true), 0);

    // A CONNECT that squid refuses (nothing listens there) is no tunnel: reported with its answer.
    const int closedPort = peers::FreePort();
    platform::UniqueFd s = ConnectTo(squid->Port());
    ASSERT_TRUE(s);
    EXPECT_FALSE(net.EstablishProxyConnect("127.0.0.1", closedPort, nullptr, s.Get()));
    const auto reports = Requests("RecordHttpProxy");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Param("deviceSID"), "dev-1");
    // rfind at position 0 is a starts-with check: the retcode begins with the 503 status line.
    EXPECT_EQ(reports[0].Param("retcode").value_or("").rfind("HTTP%2F1.1%20503", 0), 0u);
    EXPECT_STRNE(m_device->GetProxyID(), "");  // squid named itself in its error answer
}

TEST_F(ProxyTunnelTest, SquidDiscoveredFromItsServerLineIsReportedOnce) {
    auto squid = peers::StartSquid();
    ASSERT_TRUE(squid);
    Configure("127.0.0.1:" + std::to_string(squid->Port()), "dev-1");
    VqNetUtil net;
    // The broker names itself Resin: that is no proxy. squid's own error page names squid.
    ASSERT_EQ(Fetch(net), 0);
    // Going through squid, the broker's own answer comes back, and it names no proxy.
    EXPECT_STREQ(m_device->GetProxyID(), "");
    const std::uint16_t closedPort = static_cast<std::uint16_t>(peers::FreePort());
    // Both requests to a closed port get squid's own error page, yet only one report is expected
    // below.
    for (int round = 0; round < 2; ++round) {
        TextStream sink;
        std::string path = "/nothing-here";
        net.ConnectRequest("127.0.0.1", closedPort, path.data(), &sink, nullptr, false, false, false,
                           VqNetUtil::kModeNormal, false);
    }
    // The proxy ID now holds the Server line of squid's error answer.
    EXPECT_EQ(std::string(m_device->GetProxyID()).rfind("Server: squid", 0), 0u);
    const auto reports = Requests("RecordHttpProxy");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Param("credType"), "util%20conreq");
    EXPECT_EQ(reports[0].Param("proxyID").value_or("").rfind("Server%3A%20squid", 0), 0u);
}

TEST_F(ProxyTunnelTest, AuthSquidAsksForCredentialsThenAcceptsThem) {
    auto squid = peers::StartSquid(Credentials{});
    ASSERT_TRUE(squid);
    Configure("127.0.0.1:" + std::to_string(squid->Port()), "dev-1");
    VqNetUtil net;

    // With no credentials squid answers 407: Fetch fails, the device flags that credentials are
    // needed, and net keeps the status line.
    EXPECT_EQ(Fetch(net), -1);
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());
    ASSERT_NE(net.GetLastStatus(), nullptr);
    EXPECT_STREQ(net.GetLastStatus(), "HTTP/1.1 407 Proxy Authentication Required");

    // Cleared so the tunnelled attempt shows that a CONNECT without credentials sets the flag
    // again.
    m_device->SetProxyCredsNeeded(false);
    EXPECT_EQ(Fetch(net, true), -1);
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());

    m_device->SetProxyCredentials("alice:wrongpw");
    EXPECT_EQ(Fetch(net, true), -1);
    // Neither the credential-less attempts nor the wrong password got a request through squid to
    // the broker.
    EXPECT_EQ(Requests("CheckConnection").size(), 0u);

    m_device->SetProxyCredentials("alice:s3cret");
    // Cleared again so the check after the two successful fetches shows they did not set it.
    m_device->SetProxyCredsNeeded(false);
    EXPECT_EQ(Fetch(net), 0);
    EXPECT_EQ(Fetch(net, true), 0);
    EXPECT_FALSE(m_device->IsProxyCredsNeeded());
    EXPECT_TRUE(m_device->IsProxyTunnelOK());
    const auto seen = Requests("CheckConnection");
    ASSERT_EQ(seen.size(), 2u);
    // The proxy's credentials are for the proxy: none reaches the broker, tunnelled or not.
    for (const auto& request : seen) EXPECT_FALSE(request.Header("Proxy-Authorization"));
    ExpectNoSecretsLogged();
}

// Both SOCKS starters fit this pointer type; default arguments do not apply through it, so every
// call passes its credentials explicitly.
struct SocksServer {
    const char* name;
    std::unique_ptr<peers::Peer> (*start)(std::optional<Credentials>);
};
const SocksServer kSocksServers[] = {{"microsocks", peers::StartMicrosocks}, {"dante", peers::StartDante}};

TEST_F(ProxyTunnelTest, SocksWithoutAuthenticationCarriesRequests) {
    for (const SocksServer& server : kSocksServers) {
        auto socks = server.start(std::nullopt);
        ASSERT_TRUE(socks) << server.name;
        // The list names an HTTP proxy on port 1 and a SOCKS proxy; the next assertion requires
        // the device to choose SOCKS.
        Configure("http=127.0.0.1:1;socks=127.0.0.1:" + std::to_string(socks->Port()), "dev-1");
        ASSERT_TRUE(m_device->IsSocksProxy());
        VqNetUtil net;
        // The broker serves both loop rounds, so each round counts from what the earlier ones
        // left.
        const std::size_t before = Requests("CheckConnection").size();
        ASSERT_EQ(Fetch(net), 0) << server.name;
        const auto seen = Requests("CheckConnection");
        ASSERT_EQ(seen.size(), before + 1) << server.name;
        // Through SOCKS the request still arrives in absolute form.
        EXPECT_EQ(seen.back().target,
                  "http://127.0.0.1:" + std::to_string(m_broker->Port()) + BrokerPath("CheckConnection"));
        EXPECT_EQ(seen.back().Header("Pragma"), "no-cache");
        EXPECT_TRUE(m_device->IsProxyTunnelOK()) << server.name;
        EXPECT_NE(Log().find("EstablishSocksConnect(): ack"), std::string::npos) << server.name;
    }
}

TEST_F(ProxyTunnelTest, FailedSocksConnectIsReportedToTheBroker) {
    auto socks = peers::StartMicrosocks(std::nullopt);
    ASSERT_TRUE(socks);
    Configure("socks=127.0.0.1:" + std::to_string(socks->Port()), "dev-1");
    VqNetUtil net;
    platform::UniqueFd s = ConnectTo(socks->Port());
    ASSERT_TRUE(s);
    // microsocks cannot reach a free port, so the handshake fails and the device reports it.
    EXPECT_FALSE(net.EstablishSocksConnect("127.0.0.1", peers::FreePort(), s.Get()));
    // The report travels through the same proxy and names the refusal (connection refused: 5).
    const auto reports = Requests("RecordHttpProxy");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Param("credType"), "util%20estbSocks");
    EXPECT_EQ(reports[0].Param("proxyID"), "socks");
    EXPECT_EQ(reports[0].Param("proxy_is_socks"), "Yes");
    // Compared percent-encoded, as the broker received the reply bytes.
    EXPECT_EQ(reports[0].Param("retcode"), "%05%05");
    EXPECT_NE(Log().find("\auth required response5"), std::string::npos);
}

TEST_F(ProxyTunnelTest, SocksUsernamePasswordOffersAndOutcomes) {
    struct Attempt {
        const char* creds;  // null: none set, so the offer is "no authentication"
        int result;
        const char* logged;
    };
    // Run in this order against one authenticating server: none, wrong, right; each names Fetch's
    // expected result and a log line that marks the outcome.
    const Attempt attempts[] = {
        {nullptr, -1, "EstablishSocksConnect got nak from proxy on connect: 5"},
        {"alice:wrongpw", -1, "EstablishSocksConnect: username/password refused"},
        {"alice:s3cret", 0, "EstablishSocksConnect: authed username/password"},
    };
    for (const SocksServer& server : kSocksServers) {
        auto socks = server.start(Credentials{});
        ASSERT_TRUE(socks) << server.name;
        for (const Attempt& a : attempts) {
            // Configure per attempt builds a new device, so credentials set in one attempt do not
            // carry into the next.
            Configure("socks=127.0.0.1:" + std::to_string(socks->Port()), "dev-1");
            if (a.creds) m_device->SetProxyCredentials(a.creds);
            VqNetUtil net;
            EXPECT_EQ(Fetch(net), a.result) << server.name << " " << (a.creds ? a.creds : "-");
            // Only the accepted attempt marks the tunnel as working.
            EXPECT_EQ(m_device->IsProxyTunnelOK(), a.result == 0) << server.name;
            EXPECT_NE(Log().find(a.logged), std::string::npos) << server.name << " " << (a.creds ? a.creds : "-");
            // Neither refused nor accepted credentials may reach the log.
            ExpectNoSecretsLogged();
        }
    }
}

TEST_F(ProxyTunnelTest, TlsRequestsTunnelThroughSquidAndSocks) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    // SSL_CERT_FILE points OpenSSL's default trust file at the test CA, so the TLS broker built
    // from this PKI can be verified.
    testenv::ScopedEnv trust("SSL_CERT_FILE", pki->Ca().string());
    testenv::ScopedEnv noDir("SSL_CERT_DIR", "");
    // The plain broker from SetUp is stopped before a TLS one takes its place.
    m_broker.reset();
    m_broker = peers::Broker::Start(peers::BrokerSetup().Tls(*pki));
    ASSERT_TRUE(m_broker);
    auto squid = peers::StartSquid();
    auto socks = peers::StartMicrosocks(std::nullopt);
    ASSERT_TRUE(squid && socks);
    auto fetchTls = [&](std::uint16_t port) {
        VqNetUtil net;
        TextStream sink;
        std::string path = BrokerPath("CheckConnection");
        return net.ConnectRequest("127.0.0.1", port, path.data(), &sink, nullptr, true, false, false,
                                  VqNetUtil::kModeNormal, false);
    };
    // Requests go to the broker's TLS port.
    const auto tlsPort = static_cast<std::uint16_t>(m_broker->TlsPort());

    // Through an HTTP proxy a TLS request always opens a CONNECT tunnel.
    Configure("127.0.0.1:" + std::to_string(squid->Port()), "dev-1");
    EXPECT_EQ(fetchTls(tlsPort), 0);
    EXPECT_TRUE(m_device->IsProxyTunnelOK());
    Configure("socks=127.0.0.1:" + std::to_string(socks->Port()), "dev-1");
    EXPECT_EQ(fetchTls(tlsPort), 0);
    EXPECT_TRUE(m_device->IsProxyTunnelOK());
    const auto seen = Requests("CheckConnection");
    ASSERT_EQ(seen.size(), 2u);
    // Both requests reached the broker over TLS.
    EXPECT_TRUE(seen[0].tls && seen[1].tls);

    // A TLS request holds no SOCKS-busy flag, so the failed CONNECT's report gets through.
    EXPECT_EQ(fetchTls(static_cast<std::uint16_t>(peers::FreePort())), -1);
    const auto reports = Requests("RecordHttpProxy");
    // Only the failed SOCKS CONNECT is reported; the successful squid and SOCKS tunnels of this
    // registered device sent none.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Param("credType"), "util%20estbSocks");
    EXPECT_EQ(reports[0].Param("retcode"), "%05%05");
}

}  // namespace
