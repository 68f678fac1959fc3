// The tunnel handshakes byte for byte against a scripted proxy on the other end of a socket
// pair: what is sent, and how each reply (whole, in pieces, short or missing) is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/VqNetUtil.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using Bytes = std::string;
// Both ends of every socket pair get this send/receive timeout, so a read that the script never
// satisfies ends after 20 seconds instead of blocking the test run.
constexpr int kGuardSeconds = 20;

// One exchange of the script: the bytes the proxy expects, then its reply in pieces.
struct Step {
    // Only its length matters to Run: the proxy reads exactly that many bytes, or fewer if the
    // client closes or the guard timeout fires. It records whatever arrived, so an empty expect
    // reads nothing and its reply goes out at once.
    Bytes expect;
    // Each piece goes out in its own Send with a yield after it, so the client may receive one
    // answer over several reads and must keep reading.
    std::vector<Bytes> reply;
    // After this step's reply the proxy end is closed and the remaining steps are skipped, so the
    // client's next read sees end of stream.
    bool closeAfter = false;
};

// Plays the proxy's side; records what actually arrived for each step.
class ScriptedProxy {
public:
    // The thread starts inside the constructor, after the pair and timeouts exist; a failed Pair
    // is only flagged by EXPECT, and the script still runs.
    explicit ScriptedProxy(std::vector<Step> steps) : m_steps(std::move(steps)) {
        EXPECT_TRUE(platform::sockets::Pair(m_client, m_proxy));
        // A script that goes wrong fails the test instead of hanging it.
        for (socket_t s : {m_client.Get(), m_proxy.Get()}) platform::sockets::SetIoTimeouts(s, kGuardSeconds);
        m_thread = std::thread([this] { Run(); });
    }
    // Joining here keeps the thread from outliving the sockets, steps and results it uses.
    ~ScriptedProxy() { Join(); }
    socket_t Client() const { return m_client.Get(); }
    // The client hangs up: a step still waiting receives nothing more.
    void CloseClient() { m_client.Reset(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Joins first, so m_received is complete and no longer being written; this blocks until the
    // script ends, which may mean waiting out the guard timeout.
    const std::vector<Bytes>& Received() {
        Join();
        return m_received;
    }

private:
    // A Receive that returns zero (peer closed) or a negative value (error or timeout) ends the
    // step's read early. The shortened bytes are still recorded, and the step's replies are still
    // sent after a short read.
    void Run() {
        for (const Step& step : m_steps) {
            Bytes got(step.expect.size(), '\0');
            std::size_t have = 0;
            while (have < got.size()) {
                const long n = platform::sockets::Receive(m_proxy.Get(), got.data() + have, got.size() - have, false);
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
            }
            got.resize(have);
            m_received.push_back(got);
            for (const Bytes& piece : step.reply) {
                platform::sockets::Send(m_proxy.Get(), piece.data(), piece.size(), false);
                std::this_thread::yield();
            }
            if (step.closeAfter) {
                m_proxy.Reset();
                return;
            }
        }
    }

    std::vector<Step> m_steps;
    platform::sockets::OwnedSocket m_client;
    platform::sockets::OwnedSocket m_proxy;
    std::thread m_thread;
    std::vector<Bytes> m_received;
};

// Each int is narrowed to one char, so values up to 255 (such as 0xff) become single raw bytes.
Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// Ten bytes in all. Tests split it, for example into 3 and 7 bytes, to check that the client reads
// on until it has the whole grant.
const Bytes kGrant = B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
// The port goes high byte first: 443 = 1 * 256 + 187, giving the last two bytes 1 and 187. The
// four bytes before them are 127.0.0.1.
const Bytes kConnect443 = B({5, 1, 0, 1, 127, 0, 0, 1, 1, 187});

class TunnelBytesTest : public ::testing::Test {
protected:
    // m_registry is built from m_dir's path, so m_dir must stay declared before it. Releasing the
    // log makes the next logging use the configuration just written. The NetTimeout set here is
    // what the silent-proxy test below relies on to end its reads long before the guard timeout.
    TunnelBytesTest() : m_registry("VQ_REGISTRY_DIR", (m_dir.path() / "registry").string()) {
        // Recorded and registered: no report leaves these tests.
        testenv::WriteFile(m_dir.path() / "qix.ini",
                           "[Tembrix]\nLogLevel=4\nproxyRecorded=1\nDeviceSID=dev-1\nBrokerIP=127.0.0.1\nBrokerPort=1\n"
                           "NetTimeout=1\n");
        VqLog::ReleaseInstance();
        m_device = std::make_unique<VqDevice>();
        SetCurrentDevice(m_device.get());
    }
    ~TunnelBytesTest() override {
        m_device.reset();
        VqLog::ReleaseInstance();
    }
    // Releases the log instance before reading VqDebug.log. Each call returns the whole file so
    // far, including lines from earlier loop cases.
    std::string Log() {
        VqLog::ReleaseInstance();
        return testenv::ReadFile(m_dir.path() / "VqDebug.log");
    }

    testenv::ScopedWorkDir m_dir;
    testenv::ScopedEnv m_registry;
    std::unique_ptr<VqDevice> m_device;
    VqNetUtil m_net;
};

// Script: a greeting offering one method gets its reply; the connect gets the grant in two pieces;
// then an empty-expect step sends "tunnelled" straight away.
TEST_F(TunnelBytesTest, SocksWithoutCredentialsOffersNoAuthAndSendsThePortHighByteFirst) {
    ScriptedProxy proxy({{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {kGrant.substr(0, 3), kGrant.substr(3)}},
                         {"", {"tunnelled"}}});
    ASSERT_TRUE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client()));
    // The whole grant was consumed: the next bytes are the tunnel's.
    char after[16] = {};
    // Exactly 9 bytes means the client took all ten grant bytes and nothing beyond them; the
    // zero-filled buffer lets the comparison treat it as a C string.
    EXPECT_EQ(platform::sockets::Receive(proxy.Client(), after, sizeof after, false), 9);
    EXPECT_STREQ(after, "tunnelled");
    // Index 1 is the second step, the connect request as it actually arrived.
    EXPECT_EQ(proxy.Received()[1], kConnect443);
    EXPECT_TRUE(m_device->IsProxyTunnelOK());
    EXPECT_NE(Log().find("EstablishSocksConnect(): ack"), std::string::npos);
}

TEST_F(TunnelBytesTest, SocksWithCredentialsOffersUsernamePassword) {
    // "u:p" is split at the colon. The login then goes out as version 1, a length-prefixed user
    // and a length-prefixed password, which is what the expected bytes show.
    m_device->SetProxyCredentials("u:p");
    ScriptedProxy proxy({{B({5, 1, 2}), {B({5, 2})}}, {B({1, 1, 'u', 1, 'p'}), {B({1, 0})}}, {kConnect443, {kGrant}}});
    EXPECT_TRUE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client()));
    EXPECT_EQ(proxy.Received()[1], B({1, 1, 'u', 1, 'p'}));
    EXPECT_NE(Log().find("EstablishSocksConnect: authed username/password"), std::string::npos);
}

TEST_F(TunnelBytesTest, SocksLoginIsNeverLogged) {
    m_device->SetProxyCredentials("alice:s3cret");
    // The length bytes 5 and 6 are the sizes of "alice" and "s3cret".
    const Bytes login = B({1, 5}) + "alice" + B({6}) + "s3cret";
    ScriptedProxy proxy({{B({5, 1, 2}), {B({5, 2})}}, {login, {B({1, 0})}}, {kConnect443, {kGrant}}});
    EXPECT_TRUE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client()));
    EXPECT_EQ(proxy.Received()[1], login);
    const std::string log = Log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("alice"), std::string::npos);
}

TEST_F(TunnelBytesTest, SocksProxyThatPicksNoAuthIsUsedWithout) {
    m_device->SetProxyCredentials("u:p");
    // The script has no login step, so success means the client went straight to the connect after
    // the proxy chose method 0.
    ScriptedProxy proxy({{B({5, 1, 2}), {B({5, 0})}}, {kConnect443, {kGrant}}});
    EXPECT_TRUE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client()));
}

// Each case's script ends where that refusal happens; credsNeeded is reset before each case, so it
// reflects only that case.
TEST_F(TunnelBytesTest, SocksRefusalsAndShortReplies) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* logged;
        bool credsNeeded;
    };
    const Case cases[] = {
        {"no method reply", {{B({5, 1, 0}), {}, true}}, "got nak from proxy on connect: -1", false},
        {"half a method reply", {{B({5, 1, 0}), {B({5})}, true}}, "got nak from proxy on connect: 5", false},
        {"no acceptable method", {{B({5, 1, 0}), {B({5, 0xff})}}}, "got nak from proxy on connect: 5", false},
        {"user/password without credentials", {{B({5, 1, 0}), {B({5, 2})}}}, "EstablishSocksConnect: Creds null", false},
        {"no connect reply", {{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {}, true}}, "reply missing or short", false},
        {"grant cut short", {{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {kGrant.substr(0, 6)}, true}},
         "EstablishSocksConnect(): nak", false},
        {"code 1", {{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})}}},
         "\tGSSAPI auth required", false},
        {"code 2", {{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}}},
         "\tUsernamePassword auth required", true},
        {"code 5", {{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {B({5, 5})}}}, "\auth required response5", false},
    };
    for (const Case& c : cases) {
        m_device->SetProxyCredsNeeded(false);
        ScriptedProxy proxy(c.steps);
        EXPECT_FALSE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client())) << c.name;
        // Waits for the script to finish before checking flags and log, so the proxy thread has
        // completed its sends and close.
        proxy.Join();
        EXPECT_EQ(m_device->IsProxyCredsNeeded(), c.credsNeeded) << c.name;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name;
    }
    // Checked once after all cases: none of these failed handshakes leaves the tunnel flag set.
    EXPECT_FALSE(m_device->IsProxyTunnelOK());
}

TEST_F(TunnelBytesTest, RefusedSocksLoginSendsNoConnect) {
    m_device->SetProxyCredentials("alice:s3cret");
    // The proxy refuses the login with a nonzero status byte; the third step stands ready to
    // receive a connect.
    ScriptedProxy proxy({{B({5, 1, 2}), {B({5, 2})}},
                         {B({1, 5}) + "alice" + B({6}) + "s3cret", {B({1, 1})}},
                         {kConnect443, {kGrant}}});
    EXPECT_FALSE(m_net.EstablishSocksConnect("127.0.0.1", 443, proxy.Client()));
    // Without this, the third step would wait for its ten bytes until the guard timeout. Closing
    // the client lets it finish, and its empty record shows no connect bytes were sent.
    proxy.CloseClient();
    ASSERT_EQ(proxy.Received().size(), 3u);
    EXPECT_EQ(proxy.Received()[2], "");
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());
    EXPECT_NE(Log().find("EstablishSocksConnect: username/password refused"), std::string::npos);
}

// Proxies that drip their answer a byte at a time: the handshake ends by one deadline.
TEST_F(TunnelBytesTest, DrippingProxyIsGivenUp) {
    struct Case {
        const char* name;
        bool socks;
        Bytes answer;
    } cases[] = {
        {"CONNECT answer that never ends its head", false, "HTTP/1.1 200 Connection established\r\nX: y"},
        {"SOCKS method reply cut short", true, B({5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sockets::OwnedSocket client;
        platform::sockets::OwnedSocket proxy;
        ASSERT_TRUE(platform::sockets::Pair(client, proxy));
        // Written on the dripper thread and read on this one after the join.
        std::atomic<bool> hungUp{false};
        std::thread dripper([&] {
            char request[256];
            [[maybe_unused]] const long n = platform::sockets::Receive(proxy.Get(), request, sizeof request, false);
            // 40 rounds of 100 ms give the client about four seconds to hang up. hungUp is set
            // only if PeerHasClosed sees the close within those rounds.
            for (int i = 0; i < 40; ++i) {
                // The SOCKS proxy answers half its reply, then goes silent.
                if (!c.socks || i < 1) {
                    // The modulo cycles through the answer, so the HTTP head keeps growing but
                    // never reaches an empty line.
                    const char byte = c.answer[static_cast<std::size_t>(i) % c.answer.size()];
                    if (platform::sockets::Send(proxy.Get(), &byte, 1, false) != 1) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (platform::sockets::PeerHasClosed(proxy.Get())) {
                    hungUp = true;
                    break;
                }
            }
        });
        const bool ok = c.socks ? m_net.EstablishSocksConnect("127.0.0.1", 443, client.Get())
                                : m_net.EstablishProxyConnect("127.0.0.1", 443, nullptr, client.Get());
        // Closing the client here, once the handshake returns, is what the dripper notices.
        client.Reset();
        dripper.join();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(hungUp) << "the handshake waited for the proxy to stop";
    }
}

// Lines end with a bare "\n", and the request is finished by one more "\n".
const Bytes kConnectHead = "CONNECT 127.0.0.1:443 HTTP/1.0\nUser-Agent: CorvanePyrn\nPragma: no-cache\n";

// Without credentials the empty line follows "Pragma: no-cache" directly.
TEST_F(TunnelBytesTest, ConnectRequestWithAndWithoutCredentials) {
    {
        // The status line and the empty line arrive as separate pieces, so the client must read on
        // until the head ends.
        ScriptedProxy proxy({{kConnectHead + "\n", {"HTTP/1.0 200 Connection established\r\n", "\r\n"}}});
        EXPECT_TRUE(m_net.EstablishProxyConnect("127.0.0.1", 443, nullptr, proxy.Client()));
        EXPECT_EQ(proxy.Received()[0], kConnectHead + "\n");
    }
    // The token is placed after "Basic " exactly as passed.
    const Bytes withAuth = kConnectHead + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\n\n";
    ScriptedProxy proxy({{withAuth, {"HTTP/1.1 200 Connection established\r\n\r\n"}}});
    EXPECT_TRUE(m_net.EstablishProxyConnect("127.0.0.1", 443, "YWxpY2U6czNjcmV0", proxy.Client()));
    EXPECT_EQ(proxy.Received()[0], withAuth);
    EXPECT_TRUE(m_device->IsProxyTunnelOK());
    EXPECT_EQ(Log().find("YWxpY2U6czNjcmV0"), std::string::npos);
}

// Each case gets a fresh device and VqNetUtil, so its flags, proxy ID and last status come only
// from that one answer.
TEST_F(TunnelBytesTest, ConnectAnswers) {
    struct Case {
        const char* answer;  // "" : the proxy closes without answering
        bool ok;
        bool credsNeeded;
        bool tunnelFlag;
        const char* lastStatus;  // null: unchanged (none)
        const char* proxyID;
    };
    const Case cases[] = {
        {"HTTP/1.1  200 OK\r\n\r\n", true, false, true, nullptr, ""},
        {"HTTP/1.0 200 OK\r\nVia: 1.1 edge\r\n\r\n", true, false, true, nullptr, "Via: 1.1 edge\r"},
        {"HTTP/1.1 500 x\r\nServer: pp\r\n\r\nsee HTTP/1.1 200", true, false, true, nullptr, "Server: pp\r"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nServer: squid\r\n\r\n", false, true, false,
         "HTTP/1.1 407 Proxy Authentication Required", "Server: squid\r"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", false, false, false, "HTTP/1.0 403 Forbidden", ""},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", false, false, false, "HTTP/1.1 502 Bad Gateway", ""},
        {"HTTP/1.1 503 Unavailable\r\n\r\n", false, false, true, nullptr, ""},
        {"HTTP/1.1 200 Conn", false, false, true, nullptr, ""},  // cut short, then closed
        {"", false, false, true, nullptr, ""},
    };
    // A long answer is read into the 1023 bytes that the buffer holds, no more.
    const std::string longAnswer = "HTTP/1.1 407 Proxy Authentication Required\r\nX-Pad: " + std::string(3000, 'x');
    {
        VqNetUtil net;
        // The status line is within the first 1023 bytes, so the 407 is still seen and the
        // credentials-needed flag is still set.
        ScriptedProxy proxy({{kConnectHead + "\n", {longAnswer}, true}});
        EXPECT_FALSE(net.EstablishProxyConnect("127.0.0.1", 443, nullptr, proxy.Client()));
        EXPECT_TRUE(m_device->IsProxyCredsNeeded());
        EXPECT_NE(Log().find("EstablishProxyConnect(): nRet: 1023"), std::string::npos);
    }
    for (const Case& c : cases) {
        VqLog::ReleaseInstance();
        // The new device is made before the old one is destroyed and is then made current, so the
        // case starts from a device that has not been touched.
        auto device = std::make_unique<VqDevice>();
        m_device.reset();
        m_device = std::move(device);
        SetCurrentDevice(m_device.get());
        VqNetUtil net;
        ScriptedProxy proxy({{kConnectHead + "\n", {c.answer}, true}});
        EXPECT_EQ(net.EstablishProxyConnect("127.0.0.1", 443, nullptr, proxy.Client()), c.ok) << c.answer;
        EXPECT_EQ(m_device->IsProxyCredsNeeded(), c.credsNeeded) << c.answer;
        EXPECT_EQ(m_device->IsProxyTunnelOK(), c.tunnelFlag) << c.answer;
        if (c.lastStatus) {
            ASSERT_NE(net.GetLastStatus(), nullptr) << c.answer;
            EXPECT_STREQ(net.GetLastStatus(), c.lastStatus);
        } else {
            EXPECT_EQ(net.GetLastStatus(), nullptr) << c.answer;
        }
        EXPECT_STREQ(m_device->GetProxyID(), c.proxyID) << c.answer;
    }
}

TEST_F(TunnelBytesTest, SilentProxyEndsTheHandshakeAfterNetTimeout) {
    {
        // No reply and no close: only the NetTimeout from the fixture's configuration can end the
        // client's read.
        ScriptedProxy socks({{B({5, 1, 0}), {}}});
        EXPECT_FALSE(m_net.EstablishSocksConnect("127.0.0.1", 443, socks.Client()));
    }
    {
        // Four of the grant's ten bytes, then silence.
        ScriptedProxy socks({{B({5, 1, 0}), {B({5, 0})}}, {kConnect443, {B({5, 0, 0, 1})}}});
        EXPECT_FALSE(m_net.EstablishSocksConnect("127.0.0.1", 443, socks.Client()));
    }
    // The status line arrives, but no empty line ever ends the head.
    ScriptedProxy http({{kConnectHead + "\n", {"HTTP/1.1 200 Connection established\r\n"}}});
    EXPECT_FALSE(m_net.EstablishProxyConnect("127.0.0.1", 443, nullptr, http.Client()));
    const std::string log = Log();
    EXPECT_NE(log.find("SendRecvBuffer(): recv error, nRet-1"), std::string::npos);
    EXPECT_NE(log.find("EstablishProxyConnect(): recv error, nRet-1"), std::string::npos);
}

TEST_F(TunnelBytesTest, DestinationThatWouldAddLinesIsRefused) {
    ScriptedProxy proxy({{"", {}, true}});
    // A newline in the host would add a header line of its own; the call must fail.
    EXPECT_FALSE(m_net.EstablishProxyConnect("a\nX-Injected: 1", 443, nullptr, proxy.Client()));
    EXPECT_EQ(proxy.Received()[0], "");
    // A request that would not fit its 1024-byte buffer is not sent at all.
    ScriptedProxy quiet({{"", {}, true}});
    // 1000 host bytes plus the fixed request lines exceed 1024.
    EXPECT_FALSE(m_net.EstablishProxyConnect(std::string(1000, 'h').c_str(), 443, nullptr, quiet.Client()));
    EXPECT_EQ(quiet.Received()[0], "");
}

}  // namespace
