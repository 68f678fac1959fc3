// The shared-desktop channel end to end under Wine: corvane.exe with its plug-in and the
// companion modules, kxds.exe clients as separate processes, the Linux broker simulator.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"
#include "tests/wine/WineFolder.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using wine::WineFolder;

// This is the broker's user entry. It carries the same password as kAnnPassword, which TearDown
// searches for in the debug log.
constexpr char kAnn[] = "ann:pw-Ann-7731:Ann";
constexpr char kAnnPassword[] = "pw-Ann-7731";

// A Windows program's output with its line ends as on Linux.
std::string Lines(std::string text) {
    // Only the CR of each CRLF pair is erased, so "a\r\nb" becomes "a\nb" and a lone CR stays. The
    // search starts again from the beginning after each erase.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

class WineChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Failing here stops the test before any peer starts when copying the Windows build's
        // files failed.
        ASSERT_TRUE(m_folder.Staged()) << "the Windows build is missing: " << VQ_WINDOWS_BUILD_DIR;
        auto started = wine::BrokerPeers::Start({"--user", kAnn});
        ASSERT_TRUE(started);
        m_peers = std::move(*started);
        m_broker = m_peers.broker.get();
        m_folder.WriteSettings(m_peers.Settings() + "UserSID=0\nUserUID=0\n");
        m_corvane = m_folder.StartCorvane(Env());
        // On failure the host's own output shows why it ended or why it did not report running
        // within kStartLimit.
        ASSERT_TRUE(m_corvane) << peers::ReadText(m_folder.Dir() / "corvane.out");
    }
    void TearDown() override {
        // Only a host that is still running is asked to close, and it must exit with 0.
        if (m_corvane && m_corvane->Alive()) {
            EXPECT_EQ(m_folder.CloseCorvane(*m_corvane), 0) << peers::ReadText(m_folder.Dir() / "corvane.out");
        }
        // No password reaches a log.
        EXPECT_EQ(m_folder.DebugLog().find(kAnnPassword), std::string::npos);
    }

    std::vector<std::string> Env() const { return m_peers.Trusting(); }

    // Each run gets its own output file, numbered by m_runs (kxds-1.out, kxds-2.out, ...), so
    // earlier output is never overwritten or read again.
    wine::Run Kxds(const std::vector<std::string>& requests) {
        std::vector<std::string> argv{"kxds.exe"};
        argv.insert(argv.end(), requests.begin(), requests.end());
        auto run = m_folder.RunToEnd(argv, "kxds-" + std::to_string(++m_runs) + ".out", Env());
        run.output = Lines(run.output);
        return run;
    }

    WineFolder m_folder;
    wine::BrokerPeers m_peers;
    peers::Broker* m_broker = nullptr;
    std::optional<peers::Process> m_corvane;
    int m_runs = 0;
};

// All three clients start before the test waits on any of them, so their requests reach
// corvane.exe together. Each output must be exactly its own answer repeated kRequestsEach times,
// with nothing from another client mixed in.
TEST_F(WineChannel, ConcurrentClientsEachGetTheAnswersToTheirOwnRequests) {
    struct Client {
        std::string request, answer;
    };
    const std::vector<Client> clients{
        {"operation=checkdeviceinit", "404\nvqstatus=404\n\n"},
        {"operation=frobnicate", "455\nUnknown Request.\n\n"},
        {"client=vncviewer", "455\nMalformed Request.\n\n"},
    };
    constexpr int kRequestsEach = 10;
    std::vector<std::optional<peers::Process>> procs;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::vector<std::string> argv{"kxds.exe"};
        // Adds kRequestsEach copies of the same request as separate arguments.
        argv.insert(argv.end(), kRequestsEach, clients[i].request);
        procs.push_back(m_folder.Start(argv, "client" + std::to_string(i) + ".out", Env()));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(procs[i]);
        EXPECT_EQ(procs[i]->WaitExit(wine::kRunLimit), 0);
        std::string expected;
        for (int n = 0; n < kRequestsEach; ++n) expected += clients[i].answer;
        EXPECT_EQ(Lines(peers::ReadText(m_folder.Dir() / ("client" + std::to_string(i) + ".out"))), expected)
            << clients[i].request;
    }
}

// The login must reach the broker exactly once and over TLS. After it, checkdeviceinit answers 200
// instead of the 404 a fresh host gives in the concurrent test. The logout must also reach the
// broker once.
TEST_F(WineChannel, ALoginGoesThroughTheCompanionsToTheBrokersTlsPort) {
    const std::string login = "operation=login&client=zaravazud&usehttp=0&username=ann&password=" + std::string(kAnnPassword);
    const auto first = Kxds({login});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(first.output.starts_with("200\nvqstatus=200&alias=ann&fullname=Ann&brokerstatus=200&login=ann"))
        << first.output;
    EXPECT_EQ(Kxds({"operation=checkdeviceinit"}).output, "200\nvqstatus=200\n\n");
    ASSERT_EQ(m_broker->RequestsFor("Login").size(), 1u);
    EXPECT_TRUE(m_broker->RequestsFor("Login")[0].tls);
    EXPECT_EQ(Kxds({"operation=logout&client=zaravazud"}).output, "200\nvqstatus=200\n\n");
    EXPECT_EQ(m_broker->RequestsFor("Logout").size(), 1u);
}

}  // namespace
