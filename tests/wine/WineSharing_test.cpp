// Desktop sharing under Wine: corvane.exe hands its sockets over into kxds.exe (DuplicateHandle
// into the client, the handle named in the answer), and kxds.exe carries a desktop served on
// Linux to a Linux viewer, directly and through the Linux relay with the broker's admission.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"
#include "tests/peer/RelayPeer.h"
#include "tests/wine/WineFolder.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using wine::WineFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// This is the broker's user entry. It carries the same password as kLogin and kRelayPassword, and
// TearDown checks that no log contains it.
constexpr char kAnn[] = "ann:pw-Ann-5127:Ann";
constexpr char kLogin[] = "operation=login&client=vncviewer&usehttp=0&username=ann&password=pw-Ann-5127";
constexpr char kRelayPassword[] = "pw-Ann-5127";
// What the desktop says first, as a VNC server does.
constexpr char kGreeting[] = "RFB 003.008\n";
// Bounds each wait for data in ReadExactly at 60 seconds.
constexpr int kIoLimitMillis = 60'000;

// Drops the CR of each CRLF pair so Windows output can be compared line by line.
std::string Lines(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The first line of a program's output that starts with prefix, once it is there.
std::optional<std::string> WaitForLine(const fs::path& output, const std::string& prefix) {
    // Rereads the whole file every kPollStep until kRunLimit. Only lines that end in a newline are
    // matched, so a line still being written is never returned in part.
    const auto end = std::chrono::steady_clock::now() + wine::kRunLimit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = Lines(peers::ReadText(output));
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t next = text.find('\n', at);
            if (next == std::string::npos) break;
            // compare at prefix.size() matches only the start of a line. A remainder shorter than
            // prefix compares unequal.
            if (text.compare(at, prefix.size(), prefix) == 0) return text.substr(at, next - at);
            at = next + 1;
        }
        std::this_thread::sleep_for(peers::kPollStep);
    }
    return std::nullopt;
}

// Loops until size bytes have arrived. It returns false when nothing comes within kIoLimitMillis,
// when poll fails, or when the peer closes or recv fails.
bool ReadExactly(int fd, char* out, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kIoLimitMillis) <= 0) return false;
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendAll(int fd, std::string_view text) {
    // Uses a single send call, so a partial send counts as failure. MSG_NOSIGNAL makes a closed
    // peer an error return rather than a SIGPIPE.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A desktop on 127.0.0.1: greets each connection and echoes what it reads, one at a time.
class EchoDesktop {
public:
    // Binds port 0 on loopback and reads back the port the system chose. On any failure, Port()
    // stays 0, no thread starts, and SetUp's check fails.
    EchoDesktop() {
        m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listener.Get(), 4) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        m_port = ntohs(at.sin_port);
        // The jthread requests a stop and joins when the desktop is destroyed. m_thread is
        // declared after m_listener, so it is destroyed first, while the listener is still open.
        m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    int Port() const { return m_port; }

private:
    void Serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{m_listener.Get(), POLLIN, 0};
            // The 100 ms timeout lets the loop notice a stop request while no viewer connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            platform::UniqueFd viewer(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A connection whose greeting fails is dropped and the next one is awaited. viewer
            // closes at the end of each pass.
            if (!viewer || !SendAll(viewer.Get(), kGreeting)) continue;
            char buffer[4096];
            while (!stop.stop_requested()) {
                pollfd in{viewer.Get(), POLLIN, 0};
                // A timeout only rechecks the stop request.
                if (::poll(&in, 1, 100) == 0) continue;
                const ssize_t n = ::recv(viewer.Get(), buffer, sizeof buffer, 0);
                // The echo loop ends only when the viewer closes, recv fails or the echo send
                // fails; until then, no other connection is accepted.
                if (n <= 0 || !SendAll(viewer.Get(), std::string_view(buffer, static_cast<std::size_t>(n)))) break;
            }
        }
    }

    platform::UniqueFd m_listener;
    int m_port = 0;
    std::jthread m_thread;
};

class WineSharing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.Staged()) << "the Windows build is missing: " << VQ_WINDOWS_BUILD_DIR;
        ASSERT_GT(m_desktop.Port(), 0);
        // The broker names the relay and the relay asks the broker: the relay's port comes first.
        const int relayPort = peers::FreePort();
        auto started = wine::BrokerPeers::Start({"--user", kAnn, "--share-path-for", "lan=listen-lan",
                                                 "--share-path-for", "relay=relay", "--relay",
                                                 "127.0.0.1:" + std::to_string(relayPort)});
        ASSERT_TRUE(started);
        m_peers = std::move(*started);
        m_broker = m_peers.broker.get();
        // The relay asks the broker for admissions on the broker's plain port.
        m_relay = peers::Relay::Start({"--listen", "127.0.0.1:" + std::to_string(relayPort)}, {},
                                      "http://127.0.0.1:" + std::to_string(m_broker->Port()));
        ASSERT_TRUE(m_relay);
        m_folder.WriteSettings(m_peers.Settings() + "UserSID=0\nUserUID=0\n");
        m_corvane = m_folder.StartCorvane(Env());
        ASSERT_TRUE(m_corvane) << peers::ReadText(m_folder.Dir() / "corvane.out");
        // Every test starts with ann logged in through corvane.exe.
        const auto login = m_folder.RunToEnd({"kxds.exe", kLogin}, "login.out", Env());
        ASSERT_EQ(login.exitCode, 0) << login.output;
    }
    void TearDown() override {
        if (m_corvane && m_corvane->Alive()) {
            EXPECT_EQ(m_folder.CloseCorvane(*m_corvane), 0) << peers::ReadText(m_folder.Dir() / "corvane.out");
        }
        // The password must appear in none of the host's debug log, the broker's request log or
        // the relay's log, when there is one.
        std::vector<std::string> logs{m_folder.DebugLog(), peers::ReadText(m_broker->Dir() / "requests.log")};
        if (m_relay) logs.push_back(peers::ReadText(m_relay->LogPath()));
        for (const auto& log : logs) EXPECT_EQ(log.find(kRelayPassword), std::string::npos);
    }

    std::vector<std::string> Env() const { return m_peers.Trusting(); }

    // Waits for a process started with Start, then reads its output with CRLF turned into LF.
    // exitCode stays -1 when the process does not end within kRunLimit.
    wine::Run Finish(peers::Process& proc, const std::string& outName) {
        wine::Run run;
        if (const auto code = proc.WaitExit(wine::kRunLimit)) run.exitCode = *code;
        run.output = Lines(peers::ReadText(m_folder.Dir() / outName));
        return run;
    }

    // Constructed before the other members because SetUp needs its port before the broker starts.
    EchoDesktop m_desktop;
    WineFolder m_folder;
    wine::BrokerPeers m_peers;
    peers::Broker* m_broker = nullptr;
    std::unique_ptr<peers::Relay> m_relay;
    std::optional<peers::Process> m_corvane;
};

// For each path, a kxds.exe host shares the echo desktop under a name that picks the broker's
// path, and a kxds.exe viewer connects by alias and listens locally. The test then acts as the
// Linux viewer on that port: it reads the greeting and has 200 KiB echoed back.
TEST_F(WineSharing, TheDesktopCrossesEachPathThroughHandedSockets) {
    struct Path {
        const char* name;  // the shared desktop's name, which picks the broker's path
        const char* method;
    };
    for (const Path& path : {Path{"lan", "listen"}, Path{"relay", "dsproxy"}}) {
        SCOPED_TRACE(path.name);
        const std::string hostOut = std::string("host-") + path.name + ".out";
        // The host listens on a port picked free now. The password reaches it only through its
        // environment.
        auto host = m_folder.Start({"kxds.exe", "host", "--forward", "127.0.0.1:" + std::to_string(m_desktop.Port()),
                                    "--port", std::to_string(peers::FreePort()), "--name", path.name},
                                   hostOut, {std::string("KXDS_PASSWORD=") + kRelayPassword});
        ASSERT_TRUE(host);
        const auto sharing = WaitForLine(m_folder.Dir() / hostOut, "sharing ");
        ASSERT_TRUE(sharing) << peers::ReadText(m_folder.Dir() / hostOut);
        // The method in the host's sharing line shows which path the broker chose for that name.
        EXPECT_EQ(*sharing, std::string("sharing offset=0 method=") + path.method);

        const std::string viewerOut = std::string("viewer-") + path.name + ".out";
        // With port 0, the viewer prints the port it actually got.
        auto viewer = m_folder.Start({"kxds.exe", "connect", "--alias", "ann", "--listen", "127.0.0.1:0"}, viewerOut);
        ASSERT_TRUE(viewer);
        const auto listening = WaitForLine(m_folder.Dir() / viewerOut, "listening 127.0.0.1:");
        ASSERT_TRUE(listening) << peers::ReadText(m_folder.Dir() / viewerOut);
        const int viewerPort = std::atoi(listening->c_str() + std::strlen("listening 127.0.0.1:"));
        {
            platform::UniqueFd local(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            at.sin_port = htons(static_cast<std::uint16_t>(viewerPort));
            ASSERT_EQ(::connect(local.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
            std::string greeting(std::strlen(kGreeting), '\0');
            ASSERT_TRUE(ReadExactly(local.Get(), greeting.data(), greeting.size()));
            EXPECT_EQ(greeting, kGreeting);
            // More than one buffer's worth, so that the copy loop turns over.
            std::string words(200 * 1024, '\0');
            for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<char>('a' + i % 26);
            // Writing on another thread while this thread reads keeps both sides moving.
            // Otherwise, once the socket buffers fill, the echo would stall against an unread
            // reply.
            std::jthread writer([&] { EXPECT_TRUE(SendAll(local.Get(), words)); });
            std::string echoed(words.size(), '\0');
            ASSERT_TRUE(ReadExactly(local.Get(), echoed.data(), echoed.size()));
            EXPECT_TRUE(echoed == words);
        }
        // The viewer left: kxds.exe connect gives its slot back and tells the broker.
        const auto viewerRun = Finish(*viewer, viewerOut);
        EXPECT_EQ(viewerRun.exitCode, 0) << viewerRun.output;
        EXPECT_NE(viewerRun.output.find("200\nsuccess!"), std::string::npos) << viewerRun.output;
        // Ctrl-C ends the host in order: its slot is given back too.
        host->Signal(SIGINT);
        const auto hostRun = Finish(*host, hostOut);
        EXPECT_EQ(hostRun.exitCode, 0) << hostRun.output;
        EXPECT_NE(hostRun.output.find("200\nsuccess!"), std::string::npos) << hostRun.output;
    }
    // After both paths, the broker's sharing log must record that ann left.
    const std::string sharingLog = peers::ReadText(m_broker->Dir() / "sharing.log");
    EXPECT_NE(sharingLog.find("leave alias=ann"), std::string::npos) << sharingLog;
}

}  // namespace
