// Whole-request bounds against peers that misbehave: they drip, flood or go silent. A request
// ends by one deadline and keeps a bounded amount of what it receives; answers read the same
// however the network splits them; what a peer sends reaches the log escaped and masked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ScriptedPeer.h"
#include "TestEnv.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testpeer::ReadUntil;
using testpeer::ScriptedPeer;
using testpeer::SendText;

// A misbehaving peer stops on its own after this much, so a client without bounds fails the
// test instead of hanging it.
constexpr int kDripGuard = 40;
constexpr auto kDripInterval = std::chrono::milliseconds(250);
constexpr std::size_t kFloodGuard = 64u << 20;

// Sends text at once, then bytes of drip one at a time until the client hangs up or the guard
// runs out. Reports through hungUp whether the client gave up first.
ScriptedPeer::Script Drip(std::string first, std::string drip, std::shared_ptr<std::atomic<bool>> hungUp,
                          std::string until = "\n\n") {
    return [=](socket_t fd, std::string& received) {
        if (!until.empty()) received = ReadUntil(fd, until);
        SendText(fd, first);
        for (int i = 0; i < kDripGuard; ++i) {
            std::this_thread::sleep_for(kDripInterval);
            if (platform::sockets::Send(fd, &drip[static_cast<std::size_t>(i) % drip.size()], 1, false) != 1) {
                *hungUp = true;
                return;
            }
        }
    };
}

// Sends text, then repeats filler until the client hangs up (or the guard runs out).
ScriptedPeer::Script Flood(std::string first, std::string filler, std::shared_ptr<std::atomic<bool>> hungUp) {
    return [=](socket_t fd, std::string& received) {
        received = ReadUntil(fd, "\n\n");
        SendText(fd, first);
        std::string block;
        while (block.size() < 64 * 1024) block += filler;
        for (std::size_t sent = 0; sent < kFloodGuard; sent += block.size()) {
            if (platform::sockets::Send(fd, block.data(), block.size(), false) < 0) {
                *hungUp = true;
                return;
            }
        }
    };
}

class RequestBounds : public ::testing::Test {
protected:
    void SetUp() override { Settings(""); }
    void TearDown() override {
        m_device.reset();
        VqLog::ReleaseInstance();
    }
    void Settings(const std::string& extra) {
        testenv::WriteFile("qix.ini", "[Tembrix]\r\nLogLevel=4\r\nNetTimeout=1\r\n" + extra);
        VqLog::ReleaseInstance();
        m_device = std::make_unique<VqDevice>();
        SetCurrentDevice(m_device.get());
    }
    std::string Log() const { return testenv::ReadFile(m_dir.path() / "VqDebug.log"); }
    int Get(std::uint16_t port, TextStream& sink, bool tls = false) {
        char path[] = "/pyrn/x.jsp";
        return m_net.ConnectRequest("127.0.0.1", port, path, &sink, nullptr, tls, false, false, 0, false);
    }

    testenv::ScopedWorkDir m_dir;
    testenv::ScopedEnv m_registry{"VQ_REGISTRY_DIR", (m_dir.path() / "registry").string()};
    std::unique_ptr<VqDevice> m_device;
    VqNetUtil m_net;
};

TEST_F(RequestBounds, PeersThatNeverFinishAreGivenUp) {
    Settings("MaxAnswerBytes=1000000\r\n");
    struct Case {
        const char* name;
        bool flood;
        std::string first;
        std::string more;
        const char* logged;
    } cases[] = {
        {"answer drips", false, "", "HTTP/1.1 200 OK\r\n", "the answer did not end in time"},
        {"body drips after a valid head", false, "HTTP/1.1 200 OK\r\n\r\nStatusCode=200\n", "x",
         "the answer did not end in time"},
        {"endless header stream", true, "HTTP/1.1 200 OK\r\n", "X-Pad: yyyyyyyyyyyy\r\n",
         "answer head longer than its limit"},
        {"endless body after a valid answer", true, "HTTP/1.1 200 OK\r\n\r\nStatusCode=200\n", "body ",
         "answer larger than MaxAnswerBytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hungUp = std::make_shared<std::atomic<bool>>(false);
        ScriptedPeer peer(c.flood ? Flood(c.first, c.more, hungUp) : Drip(c.first, c.more, hungUp));
        TextStream sink;
        EXPECT_EQ(Get(peer.Port(), sink), -1);
        peer.Received();
        EXPECT_TRUE(*hungUp) << "the client waited for the peer to stop";
        EXPECT_NE(Log().find(c.logged), std::string::npos);
    }
}

TEST_F(RequestBounds, TlsHandshakeThatDripsIsGivenUp) {
    // A handshake record announcing 16 KiB, then a byte at a time.
    auto hungUp = std::make_shared<std::atomic<bool>>(false);
    ScriptedPeer peer(Drip(std::string("\x16\x03\x03\x40\x00", 5), "\x02", hungUp, ""));
    TextStream sink;
    EXPECT_EQ(Get(peer.Port(), sink, true), -1);
    peer.Received();
    EXPECT_TRUE(*hungUp);
    EXPECT_NE(Log().find("ConnectRequest() SSL_connect fail"), std::string::npos);
}

TEST_F(RequestBounds, HeadSplitAcrossReadsReadsAsOne) {
    const std::string body = "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=key=value\r\n";
    const std::string head =
        "HTTP/1.1 200 OK\r\nServer: Resin/3.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"one read", {head + body}},
        {"status line, then headers and body", {"HTTP/1.1 200 OK\r\n", head.substr(17) + body}},
        {"status cut inside its first bytes", {"HT", head.substr(2), body}},
        {"empty line cut in two", {head.substr(0, head.size() - 2), "\r\n" + body}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](socket_t fd, std::string& received) {
            received = ReadUntil(fd, "\n\n");
            for (const std::string& piece : c.pieces) {
                SendText(fd, piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        VqJspResponse response;
        EXPECT_EQ(m_net.GetUrlData("127.0.0.1", peer.Port(), "/pyrn/x.jsp", &response, false), 0);
        EXPECT_STREQ(response.GetStatusCode(), "200");
        EXPECT_STREQ(response.GetDetails("key"), "value");
    }
}

TEST_F(RequestBounds, ReceivedBytesAreLoggedEscapedAndMasked) {
    m_device->SetProxyCredentials("alice:s3cret-pw");
    ScriptedPeer peer([](socket_t fd, std::string& received) {
        received = ReadUntil(fd, "\n\n");
        SendText(fd,
                 "HTTP/1.1 200 OK\r\n\r\nStatusCode=200\n"
                 "12/15/2026 10:00:00 [1] forged entry\r\n"
                 "<pre>Proxy-Authorization: Basic YWxpY2U6czNjcmV0LXB3\nauthorization: Bearer t0ken-value\n"
                 "GET /relay?tok=relay-secret&password=user-pw HTTP/1.0\nsaw s3cret-pw</pre>\x1b[2J");
    });
    TextStream sink;
    EXPECT_EQ(Get(peer.Port(), sink), 0);
    const std::string log = Log();
    for (const char* secret : {"YWxpY2U6czNjcmV0LXB3", "t0ken-value", "relay-secret", "user-pw", "s3cret-pw"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find("\n12/15/2026 10:00:00 [1] forged"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find("\\n12/15/2026 10:00:00 [1] forged entry\\r\\n"), std::string::npos) << log;
    // The answer itself is untouched.
    EXPECT_NE(std::string(sink.Text()).find("tok=relay-secret"), std::string::npos);
}

TEST_F(RequestBounds, RelayProbeSendsItsSevenBytesAsTheyAre) {
    ScriptedPeer peer([](socket_t fd, std::string& received) { received = ReadUntil(fd, "", 12); });
    std::string probe("\x0C\0\0\x02\0\x02\0", 7);
    EXPECT_EQ(m_net.ConnectRequest("127.0.0.1", peer.Port(), probe.data(), nullptr, nullptr, false, false, false,
                                   VqNetUtil::kModeRelayProbe, false),
              12);
    EXPECT_EQ(peer.Received(), probe + std::string(5, '\0'));
}

TEST(RequestDeadline, OneBudgetForAWholeRequest) {
    testenv::ScopedWorkDir dir;
    testenv::WriteFile("qix.ini", "[Tembrix]\r\nNetTimeout=1\r\n");
    // Outside a request each wait gets one NetTimeout.
    EXPECT_EQ(RequestDeadline::WaitMillis(), 1000);
    {
        RequestDeadline request;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // Spent: the next wait of the same request does not wait again.
        EXPECT_EQ(RequestDeadline::WaitMillis(), 0);
        {
            // A tunnel step runs on the request's deadline.
            RequestDeadline step(RequestDeadline::Scope::Step);
            EXPECT_EQ(RequestDeadline::WaitMillis(), 0);
        }
        {
            // A stream is timed step by step.
            RequestDeadline::Streaming streaming;
            EXPECT_EQ(RequestDeadline::WaitMillis(), 1000);
        }
        {
            // A nested request has its own budget and gives the outer one back.
            RequestDeadline nested;
            EXPECT_GT(RequestDeadline::WaitMillis(), 0);
        }
        EXPECT_EQ(RequestDeadline::WaitMillis(), 0);
        request.Restart();
        EXPECT_GT(RequestDeadline::WaitMillis(), 0);
    }
    EXPECT_EQ(RequestDeadline::WaitMillis(), 1000);
}

}  // namespace
