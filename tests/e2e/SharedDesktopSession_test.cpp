// The shared-desktop channel end to end: corvane with its plug-in and the real companion
// modules, the broker simulator, and kxds clients as separate processes.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/Installation.h"
#include "tests/unit/ShmSweep.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using e2e::Installation;
using e2e::KxdsRun;

// One staged account; its middle field is the same text as kAnnPassword, and its full name Ann
// comes back in the login answers checked below.
constexpr char kAnn[] = "ann:pw-Ann-7731:Ann";
constexpr char kAnnPassword[] = "pw-Ann-7731";
// The whole answer when a login finds the broker session already open: status and info only,
// without the alias and name fields that a real login returns.
constexpr char kAlreadyLoggedIn[] = "200\nstatus=200&info=AlreadyLoggedIn\n";
// Every logout gets this same answer whether or not the broker was called, so only
// BrokerCalls("Logout") tells the two apart.
constexpr char kLoggedOut[] = "200\nvqstatus=200\n\n";

// The client name is the only field that changes between callers, which is how the tests make
// different clients share Ann's one login.
std::string Login(const std::string& client, const std::string& password = kAnnPassword) {
    return "operation=login&client=" + client + "&usehttp=0&username=ann&password=" + password;
}
std::string Logout(const std::string& client) { return "operation=logout&client=" + client; }

// For example, Helper("channel_rogue_client") gives VQ_TEST_BIN_DIR followed by
// "/channel_rogue_client".
std::string Helper(const char* name) { return std::string(VQ_TEST_BIN_DIR) + "/" + name; }

// Each test gets a freshly staged installation with corvane already running; TearDown stops
// corvane and checks the logs for passwords.
class SharedDesktopSession : public ::testing::Test {
protected:
    void SetUp() override {
        // HungBrokerSession sets m_netTimeoutSeconds in its constructor, which runs before SetUp,
        // so staging there uses 1 instead of 10.
        ASSERT_TRUE(m_install.Stage({kAnn}, m_netTimeoutSeconds));
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
    }
    void TearDown() override {
        // corvane ends on SIGTERM by stopping its listener through the terminate event.
        if (m_install.Corvane().Alive()) {
            m_install.Corvane().Signal(SIGTERM);
            // A zero status means corvane left cleanly through its terminate path, not by being
            // killed.
            EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0) << peers::Tail(m_install.Dir() / "corvane.out");
        }
        // No password of any login or registration reaches a log.
        for (const auto& log : {m_install.DebugLog(), peers::ReadText(m_install.Broker().Dir() / "requests.log"),
                                peers::ReadText(m_install.Dir() / "corvane.out")}) {
            // The list covers every password this file sends: Ann's, Bob's from the registration
            // test and the wrong one from the wrong-password test; it is checked after every test,
            // even tests that never send them.
            for (const char* secret : {kAnnPassword, "pw-Bob-5120", "wrong-pw-42"})
                EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }
    // Counts the broker simulator's recorded requests for one page, such as "Login" or
    // "RegisterApp".
    std::size_t BrokerCalls(const std::string& page) { return m_install.Broker().RequestsFor(page).size(); }

    int m_netTimeoutSeconds = 10;
    Installation m_install;
};

// All four kxds processes are started before any is finished, so their 25 requests each overlap on
// the channel; any answer delivered to the wrong client, or lost, breaks an exact output match.
TEST_F(SharedDesktopSession, ConcurrentClientsEachGetTheAnswerToTheirOwnRequests) {
    struct Client {
        std::string request, answer;
    };
    // The first and fourth requests expect the same 404, so the mixed-case operation name is
    // handled like the lower-case one; a request with no operation is Malformed, while an unknown
    // operation is Unknown.
    const std::vector<Client> clients{
        {"operation=checkdeviceinit", "404\nvqstatus=404\n\n"},
        {"operation=frobnicate", "455\nUnknown Request.\n\n"},
        {"client=vncviewer", "455\nMalformed Request.\n\n"},
        {"operation=CheckDeviceInit&client=zaravazud", "404\nvqstatus=404\n\n"},
    };
    constexpr int kRequestsEach = 25;
    std::vector<std::optional<peers::Process>> procs;
    for (std::size_t i = 0; i < clients.size(); ++i)
        procs.push_back(m_install.StartKxds(std::vector<std::string>(kRequestsEach, clients[i].request),
                                            "client" + std::to_string(i) + ".out"));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Finish waits for the process and collects its output file into run.output.
        const KxdsRun run = m_install.Finish(procs[i], "client" + std::to_string(i) + ".out");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::string expected;
        // For client 1 the expected text is "455\nUnknown Request.\n\n" repeated 25 times.
        for (int n = 0; n < kRequestsEach; ++n) expected += clients[i].answer;
        EXPECT_EQ(run.output, expected) << clients[i].request;
    }
}

TEST_F(SharedDesktopSession, TwoClientsShareOneLoginAtTheBroker) {
    const KxdsRun first = m_install.Kxds({Login("zaravazud")});
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.output.starts_with(
        "200\nvqstatus=200&alias=ann&fullname=Ann&brokerstatus=200&login=ann&username=ann&domainip="))
        << first.output;
    // After a successful login, the device check answers 200 instead of the 404 seen while nobody
    // is logged in.
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "200\nvqstatus=200\n\n");

    // The second client's login is answered by corvane itself; the broker Login count checked
    // below stays at 1.
    EXPECT_EQ(m_install.Kxds({Login("vncviewer")}).output, kAlreadyLoggedIn);
    // vncviewer is still logged in, so this logout does not reach the broker, and the Logout count
    // is still 0.
    EXPECT_EQ(m_install.Kxds({Logout("zaravazud")}).output, kLoggedOut);
    EXPECT_EQ(BrokerCalls("Login"), 1u);
    // The single Login request went to the broker's TLS port.
    EXPECT_TRUE(m_install.Broker().RequestsFor("Login")[0].tls);
    EXPECT_EQ(BrokerCalls("Logout"), 0u);

    // The last remaining client logging out is what sends Logout to the broker; the mixed-case
    // "LogOut" is accepted too.
    EXPECT_EQ(m_install.Kxds({"operation=LogOut&client=vncviewer"}).output, kLoggedOut);
    EXPECT_EQ(BrokerCalls("Logout"), 1u);

    // A logout nobody logged in for leaves no debt: the next login goes to the broker again.
    EXPECT_EQ(m_install.Kxds({Logout("vncviewer")}).output, kLoggedOut);
    EXPECT_EQ(BrokerCalls("Logout"), 1u);
    EXPECT_TRUE(m_install.Kxds({Login("vncviewer")}).output.starts_with("200\nvqstatus=200&alias=ann"));
    EXPECT_EQ(BrokerCalls("Login"), 2u);
}

// The broker's 401 is passed to the client, corvane keeps running, and no login state is left
// behind.
TEST_F(SharedDesktopSession, AWrongPasswordIsTheBrokersStatusAndTheHostCarriesOn) {
    const KxdsRun run = m_install.Kxds({Login("zaravazud", "wrong-pw-42")});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.starts_with("401\nvqstatus=401&")) << run.output;
    EXPECT_TRUE(m_install.Corvane().Alive());
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "404\nvqstatus=404\n\n");
    // Not logged in: the next login is a real one.
    EXPECT_TRUE(m_install.Kxds({Login("zaravazud")}).output.starts_with("200\nvqstatus=200&alias=ann"));
}

// A registration through the broker also counts as a login, as the checks after it show.
TEST_F(SharedDesktopSession, RegistrationsAndTheDeviceCheck) {
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "404\nvqstatus=404\n\n");
    const KxdsRun reg = m_install.Kxds({"operation=register&client=zaravazud&username=bob&password=pw-Bob-5120"
                                        "&password2=pw-Bob-5120&fullname=Bob&email=bob@example.org"});
    ASSERT_EQ(reg.exitCode, 0);
    EXPECT_TRUE(reg.output.starts_with("200\nvqstatus=200&alias=bob&fullname=Bob&")) << reg.output;
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "200\nvqstatus=200\n\n");
    // A registered user is logged in: another client finds the login active.
    EXPECT_EQ(m_install.Kxds({Login("vncviewer")}).output, kAlreadyLoggedIn);

    const KxdsRun app = m_install.Kxds({"operation=registerapp&username=bob&appname=whiteboard"});
    ASSERT_EQ(app.exitCode, 0);
    EXPECT_TRUE(app.output.starts_with("200\n")) << app.output;
    // Each operation reached the broker exactly once, and registerapp needed no password.
    EXPECT_EQ(BrokerCalls("Register"), 1u);
    EXPECT_EQ(BrokerCalls("RegisterApp"), 1u);
}

// A shutdown request is answered 200 every time, but corvane only exits once no login and no
// launcher window remain.
TEST_F(SharedDesktopSession, ShutdownOnlyWhenNothingUsesTheHost) {
    // The launcher's closing note is only logged.
    EXPECT_EQ(platform::NamedWindow::SendCommand("Corvane", "Corvane", 40013),
              platform::NamedWindow::Delivery::Delivered);
    EXPECT_NE(m_install.DebugLog().find("corvane: the launcher has closed"), std::string::npos);
    EXPECT_TRUE(m_install.Corvane().Alive());

    const std::string shutdown = "operation=shutdowncorvane";
    ASSERT_TRUE(m_install.Kxds({Login("zaravazud")}).output.starts_with("200\n"));
    EXPECT_EQ(m_install.Kxds({shutdown}).output, "200\nvqstatus=200\n\n");
    // WaitExit returning a false value within 300 ms means corvane is still alive, held by the
    // login.
    EXPECT_FALSE(m_install.Corvane().WaitExit(std::chrono::milliseconds(300)));

    // After this logout no client is logged in, leaving only the launcher window below to hold the
    // host.
    ASSERT_EQ(m_install.Kxds({Logout("zaravazud")}).output, kLoggedOut);
    {
        // The launcher's open window counts as a user.
        auto launcher = platform::NamedWindow::Create("TMainForm", "startdeck", [](std::uint32_t) {});
        ASSERT_TRUE(launcher);
        EXPECT_EQ(m_install.Kxds({shutdown}).output, "200\nvqstatus=200\n\n");
        EXPECT_FALSE(m_install.Corvane().WaitExit(std::chrono::milliseconds(300)));
    }
    // The launcher window was destroyed at the end of the block above, so this third shutdown
    // request ends corvane with status 0.
    EXPECT_EQ(m_install.Kxds({shutdown}).output, "200\nvqstatus=200\n\n");
    EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0) << peers::Tail(m_install.Dir() / "corvane.out");
}

// Each way of stopping is tried in turn; the first ends corvane, so the second case starts it
// again.
TEST_F(SharedDesktopSession, RemovedChannelObjectsCannotKeepTheHostFromStopping) {
    struct Case {
        const char* how;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"SIGTERM", [&] { m_install.Corvane().Signal(SIGTERM); }},
        {"command 40001",
         [] {
             EXPECT_EQ(platform::NamedWindow::PostCommand("Corvane", "Corvane", 40001),
                       platform::NamedWindow::Delivery::Delivered);
         }},
    };
    for (const Case& c : cases) {
        if (!m_install.Corvane().Alive()) {
            ASSERT_TRUE(m_install.StartCorvane()) << c.how;
        }
        // Any process of the user may unlink them; a name made again would be another object.
        { testenv::ShmSweep sweep; }
        // Stopping is requested only after the sweep block has run, so corvane must exit even
        // though its shared-memory objects are gone.
        c.end();
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0)
            << c.how << "\n" << peers::Tail(m_install.Dir() / "corvane.out");
    }
}

TEST_F(SharedDesktopSession, DeadClientsDoNotBlockTheChannel) {
    // One dies holding the mutex before it signals...
    auto holder = m_install.StartProgram({Helper("channel_rogue_client"), "hold"}, "holder.out");
    ASSERT_TRUE(holder);
    // Polls at most 500 steps for the helper's "locked" line, so the kill below lands while the
    // mutex is held.
    for (int i = 0; i < 500 && peers::ReadText(m_install.Dir() / "holder.out").find("locked") == std::string::npos; ++i)
        std::this_thread::sleep_for(peers::kPollStep);
    // Stopped with a zero wait, the holder gets no chance to release the mutex.
    holder->Stop(std::chrono::milliseconds(0));
    const std::string tookOver = "kxds: took over a channel left by a dead client\n";
    // kxds reports the takeover on its own output before the normal answer, so both are part of
    // the exact expected text.
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, tookOver + "404\nvqstatus=404\n\n");

    // ...another after it signalled, leaving its answer unread and the mutex held.
    auto rogue = m_install.StartProgram({Helper("channel_rogue_client"), "signal-and-exit", "operation=frobnicate\n\n"},
                                        "rogue.out");
    ASSERT_TRUE(rogue);
    // The rogue exits 0 right after signalling, leaving its request's answer on the channel for
    // the next reader.
    EXPECT_EQ(rogue->WaitExit(e2e::kClientLimit), 0);
    // The next client gets its own answer, not the dead one's late "Unknown Request".
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit", "operation=checkdeviceinit"}).output,
              tookOver + "404\nvqstatus=404\n\n404\nvqstatus=404\n\n");
}

TEST_F(SharedDesktopSession, GarbageEmptyAndOverlongRequestsAreRefused) {
    // Covers an empty text, control bytes with stray separators, an empty operation value and a
    // key with no value: each is Malformed.
    for (const char* request : {"", "\x01\x02%%&&==&=", "operation=&client=zaravazud", "operation"})
        EXPECT_EQ(m_install.Kxds({request}).output, "455\nMalformed Request.\n\n") << request;
    // A known-shaped operation with an unknown name is Unknown even when a bare "&x" follows it.
    EXPECT_EQ(m_install.Kxds({"operation=frobnicate&x"}).output, "455\nUnknown Request.\n\n");
    // kxds refuses a text that does not fit the record; a client that fills the field to its
    // last byte without a terminator is read only up to the field's end.
    EXPECT_EQ(m_install.Kxds({std::string(600, 'x')}).exitCode, 4);
    auto raw = m_install.StartProgram({Helper("channel_rogue_client"), "unterminated"}, "raw.out");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->WaitExit(e2e::kClientLimit), 0);
    // The helper writes the answer it read into raw.out; reading up to the field's end turns that
    // request into a Malformed one.
    EXPECT_EQ(peers::ReadText(m_install.Dir() / "raw.out"), "455\nMalformed Request.\n\n");
    // The channel still answers normally after the unterminated request.
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "404\nvqstatus=404\n\n");
}

class HungBrokerSession : public SharedDesktopSession {
protected:
    // Set in the constructor because SetUp reads the value when it stages the installation.
    HungBrokerSession() { m_netTimeoutSeconds = 1; }
};

TEST_F(HungBrokerSession, AHungBrokerHoldsTheListenerOnlyUntilTheTimeout) {
    // The broker simulator is told never to answer Login requests.
    ASSERT_TRUE(m_install.Broker().SetAnswer("Login", "hang"));
    const KxdsRun run = m_install.Kxds({Login("zaravazud")});
    ASSERT_EQ(run.exitCode, 0);
    // After the 1 s timeout the client gets 503 instead of waiting forever.
    EXPECT_TRUE(run.output.starts_with("503\n")) << run.output;
    // The listener serves the next request again, and no login was recorded.
    EXPECT_EQ(m_install.Kxds({"operation=checkdeviceinit"}).output, "404\nvqstatus=404\n\n");
}

}  // namespace
