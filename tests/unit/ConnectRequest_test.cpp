// ConnectRequest against a peer that this test drives byte by byte: exact request texts of the
// shared-desktop build, answers in pieces, send-only modes and the hand-over exits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedPeer.h"
#include "TestEnv.h"
#include "framework/VqPeerModule.h"
#include "runtime/tagREQUEST.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testpeer::ReadUntil;
using testpeer::ScriptedPeer;
using testpeer::SendText;

// Reads the request head, answers with the chunks (a pause between them so they tend to
// arrive as separate reads), closes.
ScriptedPeer::Script Answer(std::vector<std::string> chunks) {
    // The script copies the chunks. received takes the request up to the blank line "\n\n" it ends
    // with. Chunks after the first wait 50 ms each.
    return [chunks](socket_t fd, std::string& received) {
        received = ReadUntil(fd, "\n\n");
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            SendText(fd, chunks[i]);
        }
    };
}

class ConnectRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LogLevel=4 keeps the ConnectRequest log lines the tests look for. NetTimeout bounds each
        // read; one test lowers it to 1.
        testenv::WriteFile("qix.ini", "[Tembrix]\r\nLogLevel=4\r\nNetTimeout=5\r\n");
        // Drops the log instance so the next log use starts from the settings file just written.
        VqLog::ReleaseInstance();
        // With false, requests carry "User-Agent: CorvanePyrn/3.8", as the expected request texts
        // show.
        SetBrowserUserAgent(false);
        m_device = std::make_unique<VqDevice>();
        // Makes this device the current one, so a 407 answer marks it as needing proxy
        // credentials.
        SetCurrentDevice(m_device.get());
    }
    void TearDown() override {
        // The device goes before the log is released; CurrentDevice shows that a destroyed device
        // is no longer used.
        m_device.reset();
        VqLog::ReleaseInstance();
    }
    std::string Log() const { return testenv::ReadFile(dir.path() / "VqDebug.log"); }

    testenv::ScopedWorkDir dir;
    // Declared after dir, so dir's path already exists when this member is built.
    testenv::ScopedEnv registry{"VQ_REGISTRY_DIR", (dir.path() / "registry").string()};
    std::unique_ptr<VqDevice> m_device;
    VqNetUtil util;
};

TEST_F(ConnectRequestTest, PlainGetInTheSharedDesktopForm) {
    ScriptedPeer peer(Answer({"HTTP/1.1 200 OK\r\nServer: Resin/3.1\r\n\r\nStatusCode=200\r\n", "HTTP/1 rest"}));
    TextStream sink;
    char path[] = "/pyrn/SharedDesktopStart.jsp?a=1";
    // A result of 0 means the answer was read to the peer's close. The sent request uses '\n' line
    // ends followed by an extra empty line.
    EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path, &sink, nullptr, false, false, false, 0, false), 0);
    EXPECT_EQ(peer.Received(), "GET /pyrn/SharedDesktopStart.jsp?a=1 HTTP/1.0\nUser-Agent: CorvanePyrn/3.8\n\n\n");
    // The head is dropped and the second chunk kept whole, even though it starts with "HTTP/1".
    EXPECT_EQ(std::string(sink.Text()), "StatusCode=200\r\nHTTP/1 rest");
    // The status is the answer's first line without its "\r\n".
    EXPECT_STREQ(util.GetLastStatus(), "HTTP/1.1 200 OK");
    const std::string log = Log();
    for (const char* line : {"ConnectRequest--Calling Connect", "ConnectRequest() sent: GET /pyrn/SharedDesktopStart",
                             "Entering ConnectRequest read", "ConnectRequest(): recv returns 0, graceful closure",
                             "ConnectRequest --- Cleanup", "ConnectRequest --- Done Cleanup"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// 403 and 502 return -1 with an empty sink; 404 returns 0. A status that does not parse as HTTP
// leaves GetLastStatus null.
TEST_F(ConnectRequestTest, AnswersWithoutHeaderOrRefusing) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool raw;
        int result;
        std::string sink;  // without the terminator
        const char* lastStatus;
    } cases[] = {
        {"bare text", {"StatusCode=200\r\nA=1\r\n"}, false, 0, "StatusCode=200\r\nA=1\r\n", nullptr},
        {"status chunk without empty line", {"HTTP/1.0 200 OK\r\nX: 1"}, false, 0, "HTTP/1.0 200 OK\r\nX: 1",
         "HTTP/1.0 200 OK"},
        {"raw keeps the head", {"HTTP/1.0 200 OK\r\n\r\nbody"}, true, 0, "HTTP/1.0 200 OK\r\n\r\nbody", "HTTP/1.0 200 OK"},
        // Each request starts without the line of the one before.
        {"closed at once", {}, false, 0, "", nullptr},
        {"forbidden", {"HTTP/1.1 403 Forbidden\r\nServer: squid\r\n\r\n"}, false, -1, "", "HTTP/1.1 403 Forbidden"},
        {"bad gateway", {"HTTP/1.0 502 Bad Gateway\r\n\r\n"}, false, -1, "", "HTTP/1.0 502 Bad Gateway"},
        {"not found", {"HTTP/1.1 404 Not Found\r\n\r\n"}, false, 0, "", "HTTP/1.1 404 Not Found"},
        {"not HTTP after a status", {"HTTP/1.x garbage\r\n\r\n"}, false, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(Answer(c.chunks));
        TextStream sink;
        char path[] = "/pyrn/x.jsp";
        EXPECT_EQ(util.ConnectRequest("localhost", peer.Port(), path, &sink, nullptr, false, false, c.raw, 0, false),
                  c.result);
        const std::string& data = sink.Data();
        // c_str() stops at the first zero byte, so the terminator is left out of the comparison.
        EXPECT_EQ(std::string(data.c_str()), c.sink);
        EXPECT_STREQ(util.GetLastStatus(), c.lastStatus);
    }
}

TEST_F(ConnectRequestTest, CredentialsDemandMarksTheDevice) {
    ScriptedPeer peer(Answer({"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"}));
    TextStream sink;
    char path[] = "/pyrn/x.jsp";
    EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path, &sink, nullptr, false, false, false, 0, false), -1);
    EXPECT_STREQ(util.GetLastStatus(), "HTTP/1.0 407 Proxy Authentication Required");
    // The 407 is recorded on the device set in SetUp, besides returning -1.
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());
    EXPECT_NE(Log().find("======!!!Credentials required for proxy!!!======"), std::string::npos);
}

// The relay probe sends exactly 7 bytes of the path, zeros included, followed by 5 zero bytes.
// "KXPROXYand more" gives 12 bytes, and 12 is the result. Send-only sends the GET text and returns
// its size.
TEST_F(ConnectRequestTest, SendOnlyModes) {
    struct Case {
        int mode;
        std::string path;
        std::string sent;
    } cases[] = {
        {VqNetUtil::kModeRelayProbe, "KXPROXYand more", std::string("KXPROXY") + std::string(5, '\0')},
        {VqNetUtil::kModeRelayProbe, std::string("\x0C\0\0\x02\0\x02\0", 7), std::string("\x0C\0\0\x02\0\x02\0", 7) + std::string(5, '\0')},
        {VqNetUtil::kModeSendOnly, "/t", "GET /t HTTP/1.0\nUser-Agent: CorvanePyrn/3.8\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // An empty terminator with a 1 MB cap makes the peer read until the client closes, so
        // received holds every byte sent.
        ScriptedPeer peer([](socket_t fd, std::string& received) { received = ReadUntil(fd, "", 1 << 20); });
        std::string path = c.path;
        EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path.data(), nullptr, nullptr, false, false, false,
                                      c.mode, false),
                  static_cast<int>(c.sent.size()));
        EXPECT_EQ(peer.Received(), c.sent);
    }
}

TEST_F(ConnectRequestTest, HandOverLeavesTheSocketOpen) {
    auto echoScript = [](socket_t fd, std::string& received) {
        received = ReadUntil(fd, "\n\n");
        SendText(fd, "HTTP/1.0 200 OK\r\n\r\nrelay");
        // The peer waits for "bye" on the same connection, which proves the handed socket is the
        // request's own.
        received += "|" + ReadUntil(fd, "bye");
    };
    {
        ScriptedPeer peer(echoScript);
        tagREQUEST request{};
        char path[] = "/kXDsProxy?operation=host&tok=pw";
        // With a request record, the answer is left unread and the open socket is put in m_socket
        // for the caller to own.
        EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path, nullptr, &request, false, false, false, 0, false),
                  0);
        platform::sockets::OwnedSocket handed(static_cast<socket_t>(request.m_socket));
        // The whole answer, head included, is still in the socket, so ConnectRequest consumed none
        // of it.
        EXPECT_EQ(ReadUntil(handed.Get(), "relay"), "HTTP/1.0 200 OK\r\n\r\nrelay");
        SendText(handed.Get(), "bye");
        handed.Reset();
        EXPECT_EQ(peer.Received(), std::string("GET /kXDsProxy?operation=host&tok=pw HTTP/1.0\nUser-Agent: ") +
                                       "CorvanePyrn/3.8\n\n\n|bye");
    }
    {
        ScriptedPeer peer(echoScript);
        socket_t s = platform::sockets::OpenStream();
        char path[] = "/kXDsProxy?operation=join&tok=pw";
        // A socket opened beforehand is passed in with true; on success it stays open with the
        // answer unread.
        EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path, nullptr, nullptr, false, false, false, 0, false,
                                      &s, true),
                  0);
        ASSERT_NE(s, INVALID_SOCKET);
        platform::sockets::OwnedSocket kept(s);
        EXPECT_EQ(ReadUntil(kept.Get(), "relay"), "HTTP/1.0 200 OK\r\n\r\nrelay");
        SendText(kept.Get(), "bye");
    }
    // The relay password never reaches the log.
    EXPECT_EQ(Log().find("tok=pw"), std::string::npos);
    // The relay password after "tok=" is blanked in the logged request line.
    EXPECT_NE(Log().find("operation=host&tok= HTTP/1.0"), std::string::npos);
}

TEST_F(ConnectRequestTest, FailuresCloseTheSocket) {
    // A port nobody listens on.
    platform::sockets::OwnedSocket probe(platform::sockets::OpenStream());
    sockaddr_in a = testpeer::Loopback();
    socklen_t len = sizeof a;
    // The probe socket is bound but never listens, so connecting to its port is refused for as
    // long as probe holds it.
    platform::sockets::Bind(probe.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t closedPort = ntohs(a.sin_port);

    char path[] = "/x";
    socket_t s = platform::sockets::OpenStream();
    EXPECT_EQ(util.ConnectRequest("127.0.0.1", closedPort, path, nullptr, nullptr, false, false, false, 0, false, &s,
                                  true),
              -1);
    // On failure, the socket passed in is closed and s is set to INVALID_SOCKET.
    EXPECT_EQ(s, INVALID_SOCKET);
    s = platform::sockets::OpenStream();
    // A name that cannot be resolved makes the lookup fail before any connect.
    EXPECT_EQ(util.ConnectRequest("no-such..host", 80, path, nullptr, nullptr, false, false, false, 0, false, &s,
                                  true),
              -1);
    EXPECT_EQ(s, INVALID_SOCKET);
    s = INVALID_SOCKET;
    EXPECT_EQ(util.ConnectRequest("127.0.0.1", closedPort, path, nullptr, nullptr, false, false, false, 0, false, &s,
                                  false),
              -1);
    // Between them, the three failing calls must leave each of these log lines.
    const std::string log = Log();
    for (const char* line : {"ConnectRequest(): connect error", "gethostbyname error: ",
                             "ConnectRequest(): unable to get socket"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ConnectRequestTest, SilentPeerGivesUpAfterNetTimeout) {
    testenv::WriteFile("qix.ini", "[Tembrix]\r\nLogLevel=4\r\nNetTimeout=1\r\n");
    ScriptedPeer peer([](socket_t fd, std::string& received) {
        received = ReadUntil(fd, "\n\n");
        // The peer keeps the connection open and sends nothing, so the client's one-second read
        // limit must end the call with -1.
        ReadUntil(fd, "never");  // holds the connection until the client gives up
    });
    TextStream sink;
    char path[] = "/pyrn/x.jsp";
    EXPECT_EQ(util.ConnectRequest("127.0.0.1", peer.Port(), path, &sink, nullptr, false, false, false, 0, false), -1);
    EXPECT_NE(Log().find("ConnectRequest(): recv error, nRet-1"), std::string::npos);
}

// The first GetDevice of any module sets the current device. A second module's device does not
// replace it, and once both are destroyed no device is current.
TEST(CurrentDevice, FirstDeviceOfAModule) {
    testenv::ScopedWorkDir dir;
    struct Module : VqPeerModule {
        char* Execute(char*, void*) override { return nullptr; }
    };
    ASSERT_EQ(CurrentDevice(), nullptr);
    {
        Module first;
        Module second;
        VqDevice* device = first.GetDevice();
        EXPECT_EQ(CurrentDevice(), device);
        second.GetDevice();
        EXPECT_EQ(CurrentDevice(), device);
    }
    // A device that is gone is no longer used by requests.
    EXPECT_EQ(CurrentDevice(), nullptr);
}

TEST(NetSettings, TimeoutAndVersion) {
    testenv::ScopedWorkDir dir;
    EXPECT_STREQ(ClientVersion(), "3.8");
    struct Case {
        const char* ini;
        int seconds;
    } cases[] = {{"", 60}, {"NetTimeout=7\r\n", 7}, {"NetTimeout=0\r\n", 60}, {"NetTimeout=-3\r\n", 60},
                 {"NetTimeout=junk\r\n", 60}};
    for (const Case& c : cases) {
        testenv::WriteFile("qix.ini", std::string("[Tembrix]\r\n") + c.ini);
        EXPECT_EQ(NetTimeoutSeconds(), c.seconds) << c.ini;
    }
}

}  // namespace
