// The gate in front of a desktop's VNC server: only a viewer with the session code reaches the
// server, whatever version it speaks, and no viewer holds the gate longer than its limits.
#include "platform/UniqueFd.h"
#include "sharing/kxdsshare/ViewerGate.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/Flavor.h"
#include "sharing/kxdsshare/VncAuthentication.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using sharing::ViewerGate;
using testpeer::SendText;

constexpr char kCode[] = "Q7XK3MPA";
constexpr char kServerInit[] = "SERVERINIT";
const ViewerGate::Limits kShortLimits{.handshake = 1500ms, .firstPause = 1500ms};

// Exactly count bytes, or fewer when the peer closes or stalls.
std::string ReadExactly(int fd, std::size_t count) {
    std::string all;
    char buf[256];
    while (all.size() < count && testpeer::WaitReadable(fd)) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - all.size()), 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

std::string U32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A VNC server without a password of its own on a local socket, as wayvnc is run: it greets
// each connection as RFB 3.8, takes security type None (or offers only VNC authentication when
// told to), then sends a marker in place of its ServerInit.
class PasswordlessServer {
public:
    PasswordlessServer(const std::filesystem::path& path, bool offerNone) : m_offerNone(offerNone) {
        m_listen.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.native().copy(a.sun_path, sizeof a.sun_path - 1);
        ::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen.Get(), 8);
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (!testpeer::WaitReadable(m_listen.Get(), 50)) continue;
                platform::UniqueFd c(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!c) continue;
                ++m_connections;
                SendText(c.Get(), "RFB 003.008\n");
                if (ReadExactly(c.Get(), 12) != "RFB 003.008\n") continue;
                SendText(c.Get(), m_offerNone ? std::string("\x01\x01", 2) : std::string("\x01\x02", 2));
                if (ReadExactly(c.Get(), 1) != "\x01") continue;
                SendText(c.Get(), U32(0) + kServerInit);
                m_kept.push_back(std::move(c));
            }
        });
    }
    int Connections() const { return m_connections; }

private:
    bool m_offerNone;
    platform::UniqueFd m_listen;
    std::atomic<int> m_connections{0};
    std::vector<platform::UniqueFd> m_kept;
    std::jthread m_thread;
};

enum class Version { V33, V37, V38 };

// A viewer's side of the greeting and VNC authentication: "ok", the refusal text, or "closed".
std::string Authenticate(int fd, Version version, std::string_view code) {
    if (ReadExactly(fd, 12) != "RFB 003.008\n") return "closed";
    SendText(fd, version == Version::V33 ? "RFB 003.003\n" : version == Version::V37 ? "RFB 003.007\n" : "RFB 003.008\n");
    if (version == Version::V33) {
        if (ReadExactly(fd, 4) != U32(2)) return "closed";
    } else {
        if (ReadExactly(fd, 2) != std::string("\x01\x02", 2)) return "closed";
        SendText(fd, "\x02");
    }
    const std::string challengeText = ReadExactly(fd, sharing::kVncChallengeSize);
    if (challengeText.size() != sharing::kVncChallengeSize) return "closed";
    sharing::VncChallenge challenge{};
    std::copy(challengeText.begin(), challengeText.end(), challenge.begin());
    const auto response = sharing::VncAuthResponse(challenge, code);
    SendText(fd, std::string(response.begin(), response.end()));
    const std::string result = ReadExactly(fd, 4);
    if (result == U32(0)) return "ok";
    if (result != U32(1)) return "closed";
    if (version != Version::V38) return "refused";
    const std::string length = ReadExactly(fd, 4);
    if (length.size() != 4) return "closed";
    const auto size = static_cast<std::uint32_t>(static_cast<unsigned char>(length[3]) | static_cast<unsigned char>(length[2]) << 8);
    return ReadExactly(fd, size);
}

class ViewerGateTest : public ::testing::Test {
protected:
    // The gate opened on one end of a fresh socket pair; the viewer's end is Viewer().
    std::future<kxds::DesktopLink> Open(ViewerGate& gate, std::chrono::milliseconds silence = 5s) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_viewer.Reset(pair[0]);
        m_gateEnd.Reset(pair[1]);
        return std::async(std::launch::async,
                          [&gate, fd = pair[1], stop = m_stop[0], silence] { return gate.Open(fd, stop, silence); });
    }
    int Viewer() const { return m_viewer.Get(); }
    void Stop() { EXPECT_EQ(::write(m_stop[1], "x", 1), 1); }

    void SetUp() override { ASSERT_EQ(::pipe2(m_stop, O_CLOEXEC), 0); }
    void TearDown() override {
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    testenv::ScopedWorkDir m_dir;
    const std::filesystem::path m_socket = std::filesystem::current_path() / "desktop.sock";
    int m_stop[2]{-1, -1};
    platform::UniqueFd m_viewer;
    platform::UniqueFd m_gateEnd;
};

TEST(VncAuthentication, AnswersAsViewersDo) {
    // Worked out beside this code with `openssl enc -des-ecb` and the key's bits mirrored.
    sharing::VncChallenge challenge{};
    for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i);
    const sharing::VncChallenge expected{0x3a, 0xa9, 0xd9, 0x54, 0xdd, 0x93, 0xe0, 0x32,
                                         0xca, 0xad, 0xdf, 0x56, 0x0d, 0x0d, 0x12, 0x19};
    EXPECT_EQ(sharing::VncAuthResponse(challenge, kCode), expected);
    EXPECT_TRUE(sharing::VncAuthMatches(challenge, expected, kCode));
    EXPECT_FALSE(sharing::VncAuthMatches(challenge, expected, "Q7XK3MPB"));
    EXPECT_FALSE(sharing::VncAuthMatches(challenge, std::span(expected).first(15), kCode));
}

TEST_F(ViewerGateTest, OnlyTheRightCodeReachesTheServer) {
    struct Case {
        Version version;
        const char* code;
        const char* outcome;
    };
    const Case cases[] = {
        {Version::V38, kCode, "ok"},
        {Version::V37, kCode, "ok"},
        {Version::V33, kCode, "ok"},
        {Version::V38, "WRONGCOD", "Authentication failure"},
        {Version::V33, "WRONGCOD", "refused"},
        // Only eight characters count in a VNC password.
        {Version::V38, "Q7XK3MPAextra", "ok"},
    };
    PasswordlessServer server(m_socket, true);
    ViewerGate gate(kCode, m_socket);
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto opened = Open(gate);
        EXPECT_EQ(Authenticate(Viewer(), c.version, c.code), c.outcome);
        kxds::DesktopLink link = opened.get();
        EXPECT_EQ(static_cast<bool>(link.desktop), std::string(c.outcome) == "ok");
        if (link.desktop) {
            ++reached;
            // Handed over just after the server's greeting: the viewer goes on from there.
            EXPECT_EQ(ReadExactly(link.desktop.Get(), sizeof kServerInit - 1), kServerInit);
        }
        EXPECT_EQ(server.Connections(), reached);
    }
}

TEST_F(ViewerGateTest, TurnsAwayViewersThatDoNotAskForTheCode) {
    PasswordlessServer server(m_socket, true);
    ViewerGate gate(kCode, m_socket);
    const std::pair<std::string, std::string> cases[] = {
        {"RFB 003.008\n\x01", "\x01\x02" + U32(1) + U32(22) + "Authentication failure"},  // asks for None
        {"GET / HTTP/1.1\r\n\r\n", ""},                                                  // not RFB at all
        {"RFB 004.001\n", ""},
    };
    for (const auto& [sent, answer] : cases) {
        auto opened = Open(gate);
        EXPECT_EQ(ReadExactly(Viewer(), 12), "RFB 003.008\n");
        SendText(Viewer(), sent);
        EXPECT_FALSE(opened.get().desktop);
        m_gateEnd.Reset();
        EXPECT_EQ(ReadExactly(Viewer(), 1000), answer);
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(ViewerGateTest, WrongCodesInARowPauseEveryAttempt) {
    PasswordlessServer server(m_socket, true);
    ViewerGate gate(kCode, m_socket, kShortLimits);
    for (int i = 0; i < ViewerGate::kFailuresBeforePause; ++i) {
        auto opened = Open(gate);
        EXPECT_EQ(Authenticate(Viewer(), Version::V38, "WRONGCOD"), ViewerGate::kRefusal);
        opened.get();
    }
    // Paused: the right code gets the same refusal as a wrong one.
    auto paused = Open(gate);
    EXPECT_EQ(Authenticate(Viewer(), Version::V38, kCode), ViewerGate::kRefusal);
    EXPECT_FALSE(paused.get().desktop);
    std::this_thread::sleep_for(kShortLimits.firstPause);
    auto after = Open(gate);
    EXPECT_EQ(Authenticate(Viewer(), Version::V38, kCode), "ok");
    EXPECT_TRUE(after.get().desktop);
}

TEST_F(ViewerGateTest, AServerThatIsGoneOrAsksForAPasswordIsUnreachable) {
    for (const bool serverRuns : {false, true}) {
        std::optional<PasswordlessServer> server;
        if (serverRuns) server.emplace(m_socket, false);
        ViewerGate gate(kCode, m_socket, kShortLimits);
        auto opened = Open(gate);
        EXPECT_EQ(Authenticate(Viewer(), Version::V38, kCode), "The shared desktop is not available.");
        const kxds::DesktopLink link = opened.get();
        EXPECT_FALSE(link.desktop);
        EXPECT_TRUE(link.unreachable);
        std::filesystem::remove(m_socket);
    }
}

// A viewer that stays silent, one that drips its greeting and stalls, and a stop: the gate
// gives up by its limits and never reaches the server.
TEST_F(ViewerGateTest, SilentOrStallingViewersAreDroppedByTheDeadline) {
    PasswordlessServer server(m_socket, true);
    ViewerGate gate(kCode, m_socket, kShortLimits);
    {
        auto opened = Open(gate, 300ms);
        const kxds::DesktopLink link = opened.get();
        EXPECT_FALSE(link.desktop);
        EXPECT_FALSE(link.viewerSpoke);
    }
    {
        auto opened = Open(gate, 300ms);
        SendText(Viewer(), "RFB 0");
        const auto start = std::chrono::steady_clock::now();
        const kxds::DesktopLink link = opened.get();
        EXPECT_TRUE(link.viewerSpoke);
        EXPECT_FALSE(link.desktop);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kShortLimits.handshake + 5s);
    }
    {
        auto opened = Open(gate, 60s);
        Stop();
        EXPECT_EQ(opened.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(opened.get().desktop);
    }
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
