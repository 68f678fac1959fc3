// A real desktop shared end to end: Xvnc on 127.0.0.1 is the shared desktop, corvane with its
// plug-in hands the sockets over, kxds hosts it and joins it, and vncsnapshot takes a picture
// through the whole chain for each way the broker can connect a viewer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/peer/RelayPeer.h"
#include "tests/peer/VncPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
namespace fs = std::filesystem;

constexpr char kAnn[] = "ann:pw-Ann-3390:Ann";
constexpr char kLogin[] = "operation=login&client=vncviewer&usehttp=0&username=ann&password=pw-Ann-3390";
// The host's relay token is its user's password, which the relay has the broker check.
constexpr char kRelayPassword[] = "pw-Ann-3390";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kLineLimit = 20s;

// The first line of a program's output that starts with prefix, once it is there.
std::optional<std::string> WaitForLine(const fs::path& output, const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + kLineLimit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) return line;
        std::this_thread::sleep_for(peers::kPollStep);
    }
    return std::nullopt;
}

class DesktopSharing : public ::testing::Test {
protected:
    void SetUp() override {
        m_desktop = peers::Xvnc::Start(kWidth, kHeight);
        ASSERT_TRUE(m_desktop);
        // The host listens on a port the broker tells viewers; the reflector forwards to it.
        m_hostPort = peers::FreePort();
        m_reflector = peers::Socat::Start(m_hostPort);
        ASSERT_TRUE(m_reflector);
        // The broker names the relay and the relay asks the broker: the relay's port comes first.
        const int relayPort = peers::FreePort();
        ASSERT_TRUE(m_install.Stage({kAnn}, 10,
                                    {"--share-path-for", "lan=listen-lan", "--share-path-for", "reflector=reflector",
                                     "--share-path-for", "relay=relay", "--reflector",
                                     "127.0.0.1:" + std::to_string(m_reflector->Port()), "--relay",
                                     "127.0.0.1:" + std::to_string(relayPort)}));
        m_relay = peers::Relay::Start({"--listen", "127.0.0.1:" + std::to_string(relayPort)}, {},
                                      "http://127.0.0.1:" + std::to_string(m_install.Broker().Port()));
        ASSERT_TRUE(m_relay);
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
        ASSERT_EQ(m_install.Kxds({kLogin}).exitCode, 0);
    }
    void TearDown() override {
        if (m_install.Corvane().Alive()) {
            m_install.Corvane().Signal(SIGTERM);
            EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
        }
        std::vector<std::string> logs{m_install.DebugLog(), peers::ReadText(m_install.Broker().Dir() / "requests.log")};
        if (m_relay) logs.push_back(peers::ReadText(m_relay->LogPath()));
        for (const auto& log : logs) EXPECT_EQ(log.find(kRelayPassword), std::string::npos);
    }

    Installation m_install;
    std::unique_ptr<peers::Xvnc> m_desktop;
    std::unique_ptr<peers::Relay> m_relay;
    std::unique_ptr<peers::Socat> m_reflector;
    int m_hostPort = 0;
};

TEST_F(DesktopSharing, APictureOfTheDesktopCrossesEachPath) {
    struct Path {
        const char* name;  // the shared desktop's name, which picks the broker's path
        const char* method;
    };
    for (const Path& path : {Path{"lan", "listen"}, Path{"reflector", "listen"}, Path{"relay", "dsproxy"}}) {
        SCOPED_TRACE(path.name);
        const std::string hostOut = std::string("host-") + path.name + ".out";
        auto host = m_install.StartProgram({VQ_KXDS, "host", "--forward", "127.0.0.1:" + std::to_string(m_desktop->Port()),
                                            "--port", std::to_string(m_hostPort), "--name", path.name},
                                           hostOut, {std::string("KXDS_PASSWORD=") + kRelayPassword});
        ASSERT_TRUE(host);
        const auto sharing = WaitForLine(m_install.Dir() / hostOut, "sharing ");
        ASSERT_TRUE(sharing) << peers::ReadText(m_install.Dir() / hostOut);
        EXPECT_EQ(*sharing, std::string("sharing offset=0 method=") + path.method);

        const std::string viewerOut = std::string("viewer-") + path.name + ".out";
        auto viewer = m_install.StartProgram({VQ_KXDS, "connect", "--alias", "ann", "--listen", "127.0.0.1:0"}, viewerOut);
        ASSERT_TRUE(viewer);
        const auto listening = WaitForLine(m_install.Dir() / viewerOut, "listening 127.0.0.1:");
        ASSERT_TRUE(listening) << peers::ReadText(m_install.Dir() / viewerOut);
        const int viewerPort = std::atoi(listening->c_str() + std::strlen("listening 127.0.0.1:"));

        const fs::path picture = fs::path(VQ_E2E_PICTURE_DIR) / (std::string(path.name) + ".jpg");
        fs::create_directories(picture.parent_path());
        ASSERT_TRUE(peers::Snapshot("127.0.0.1", viewerPort, picture, m_desktop->PasswordFile()));
        const auto size = peers::JpegSize(picture);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, kWidth);
        EXPECT_EQ(size->height, kHeight);

        // The viewer left: kxds connect gives its slot back and tells the broker.
        const auto viewerRun = m_install.Finish(viewer, viewerOut);
        EXPECT_EQ(viewerRun.exitCode, 0) << viewerRun.output;
        EXPECT_NE(viewerRun.output.find("200\nsuccess!"), std::string::npos) << viewerRun.output;
        host->Signal(SIGTERM);
        const auto hostRun = m_install.Finish(host, hostOut);
        EXPECT_EQ(hostRun.exitCode, 0) << hostRun.output;
        EXPECT_NE(hostRun.output.find("200\nsuccess!"), std::string::npos) << hostRun.output;
    }
    const std::string sharingLog = peers::ReadText(m_install.Broker().Dir() / "sharing.log");
    EXPECT_NE(sharingLog.find("leave alias=ann"), std::string::npos) << sharingLog;
}

}  // namespace
