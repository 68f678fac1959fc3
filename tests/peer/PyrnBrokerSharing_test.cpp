// The broker simulator's desktop-sharing pages (SharedDesktopStart, HostRequest, Join, Leave),
// asked with plain HTTP requests, and the paths it tells viewers to take.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"

// Starts the broker simulator with three users, a reflector and a relay, and checks the
// desktop-sharing pages through PageBody. A Start registers a user's desktop and returns its sid;
// a HostRequest by alias, always asked as bob, tells the viewer how to reach that desktop, which
// depends on the path options given; Join and Leave are counted per desktop. sharing.log gets one
// line per accepted step and none for refused ones. Further tests cover the desktop limit, the
// range of sids and bad options, which make the broker exit with 2.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using peers::Broker;

// Three users, SID-000001 to SID-000003 in this order, and both servers for the far paths.
const std::vector<std::string> kBaseArgs = {
    "--user", "ann:ann-Pw1", "--user", "bob:bob-Pw2", "--user", "cy:cy-Pw3",
    "--reflector", "127.0.0.2:7100", "--relay", "127.0.0.3:7001,7002",
};
constexpr char kAnnSid[] = "SID-000001";
constexpr char kBobSid[] = "SID-000002";
constexpr char kCySid[] = "SID-000003";
// Sent as tok on Start, Join and Leave; the log checks show it never reaches sharing.log.
constexpr char kToken[] = "s3cr3t-Tok";

std::string Answer(const char* status, const char* message, const std::string& details) {
    return std::string("StatusCode=") + status + "\r\nMessage=" + message + "\r\nVersion=1\r\nDetails=" + details +
           "\r\n";
}
std::string Ok(const std::string& details) { return Answer("200", "OK", details); }

// A Start as the host sends it; name is given URL-encoded.
std::string Start(const std::string& userSid, const std::string& name, const std::string& port = "5901") {
    // The name goes into the query as given, so callers pass it URL-encoded; the port comes back
    // as hostport on the direct paths.
    return "SharedDesktopStart.jsp?userSID=" + userSid + "&deviceSID=D-1&domainSID=&vendorSID=&brokerSID=B-1" +
           "&shareddesktopname=" + name + "&port=" + port + "&tok=" + kToken;
}
std::string HostRequest(const std::string& alias) {
    return "SharedDesktopHostRequest.jsp?userSID=" + std::string(kBobSid) + "&brokerSID=B-1&alias=" + alias;
}

std::unique_ptr<Broker> StartBroker(const std::vector<std::string>& more = {}) {
    // kBaseArgs come first and each test's own options after them.
    return Broker::Start(peers::BrokerSetup().Extra(kBaseArgs).Extra(more));
}

// With no --share-path the viewer connects directly with LAN detection and --gateway as
// hostgateway; listen-gateway turns detection off and gives the host's own address as gateway; the
// reflector and relay paths send the viewer through those servers, and only the relay path answers
// Start with firewall=n.
TEST(BrokerSharing, EachPathTellsTheViewerHowToReachTheHost) {
    struct Case {
        std::vector<std::string> args;
        std::string started;    // Start details after sid and name
        std::string reachedBy;  // HostRequest details after sid and name
    };
    const Case cases[] = {
        {{"--gateway", "10.0.0.1"},
         "firewall=y",
         "directconnect=1&landetect=1&hostip=127.0.0.1&hostgateway=10.0.0.1&hostport=5901"},
        {{"--share-path", "listen-gateway"},
         "firewall=y",
         "directconnect=1&landetect=0&hostip=127.0.0.1&hostgateway=127.0.0.1&hostport=5901"},
        {{"--share-path", "reflector"},
         "firewall=y",
         "directconnect=0&service=reflectorport&reflectorip=127.0.0.2&reflectorport=7100"},
        {{"--share-path", "relay"},
         "firewall=n&reflectorip=127.0.0.3&proxymgrports=7001,7002",
         "directconnect=0&reflectorip=127.0.0.3&proxymgrports=7001,7002"},
        // The service names the detail key that carries the relay's ports.
        {{"--share-path", "relay", "--relay-key", "kxports"},
         "firewall=n&reflectorip=127.0.0.3&proxymgrports=7001,7002",
         "directconnect=0&reflectorip=127.0.0.3&service=kxports&kxports=7001,7002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A new broker for each case, so one case's path options never reach the next.
        auto broker = StartBroker(c.args);
        ASSERT_TRUE(broker);
        const std::string started = broker->PageBody(Start(kAnnSid, "Desk"));
        const std::string sid = peers::SidOf(started);
        EXPECT_EQ(started, Ok("shareddesktopsid=" + sid + "&shareddesktopname=Desk&" + c.started));
        EXPECT_EQ(broker->PageBody(HostRequest("ann")),
                  Ok("shareddesktopsid=" + sid + "&shareddesktopname=Desk&" + c.reachedBy));
    }
}

TEST(BrokerSharing, DesktopNamedOnTheCommandLineTakesItsOwnPath) {
    // Override names may hold '&' and spaces; each override pairs one whole desktop name with one
    // path.
    auto broker = StartBroker({"--share-path-for", "Q&A room=relay", "--share-path-for", "Q=reflector"});
    ASSERT_TRUE(broker);
    // Decoded, the name matches its override and comes back whole, "&" encoded in the detail.
    const std::string annStarted = broker->PageBody(Start(kAnnSid, "Q%26A%20room"));
    const std::string ann = peers::SidOf(annStarted);
    EXPECT_EQ(annStarted, Ok("shareddesktopsid=" + ann + "&shareddesktopname=Q%26A room&firewall=n&"
                             "reflectorip=127.0.0.3&proxymgrports=7001,7002"));
    EXPECT_EQ(broker->PageBody(HostRequest("ann")),
              Ok("shareddesktopsid=" + ann + "&shareddesktopname=Q%26A room&directconnect=0&reflectorip=127.0.0.3&"
                 "proxymgrports=7001,7002"));
    // No name: the user's own, on the run's path.
    const std::string bobStarted = broker->PageBody(Start(kBobSid, "", "5902"));
    const std::string bob = peers::SidOf(bobStarted);
    EXPECT_EQ(bobStarted, Ok("shareddesktopsid=" + bob + "&shareddesktopname=bob&firewall=y"));
    EXPECT_EQ(broker->PageBody(HostRequest("bob")),
              Ok("shareddesktopsid=" + bob + "&shareddesktopname=bob&directconnect=1&landetect=1&hostip=127.0.0.1&"
                 "hostgateway=127.0.0.1&hostport=5902"));
    // The relays are also the broker's relay list.
    EXPECT_EQ(broker->PageBody("ProxyList.jsp?domainSID=d&appSID=3"),
              Ok("numkxproxies=2&kxproxies=127.0.0.3:7001;127.0.0.3:7002"));
}

// An unknown or missing userSID is 401, port 70000 is 400, an alias with no desktop (zoe unknown,
// cy never started) is 404, and Leave needs the exact current sid.
TEST(BrokerSharing, RefusesUnknownUsersAliasesAndDesktops) {
    auto broker = StartBroker();
    ASSERT_TRUE(broker);
    const std::string started = broker->PageBody(Start(kAnnSid, "Desk"));
    const std::string sid = peers::SidOf(started);
    ASSERT_EQ(started, Ok("shareddesktopsid=" + sid + "&shareddesktopname=Desk&firewall=y"));
    const std::pair<std::string, std::string> refused[] = {
        {Start("SID-000099", "Desk"), Answer("401", "Unauthorized", "")},
        {"SharedDesktopStart.jsp?shareddesktopname=Desk&port=5901", Answer("401", "Unauthorized", "")},
        {Start(kCySid, "Desk", "70000"), Answer("400", "Bad Request", "")},
        {HostRequest("zoe"), Answer("404", "Not Found", "")},
        {HostRequest("cy"), Answer("404", "Not Found", "")},
        {"SharedDesktopJoin.jsp?alias=zoe&shareddesktopname=Desk", Answer("404", "Not Found", "")},
        {"SharedDesktopLeave.jsp?alias=ann&shareddesktopname=Desk&shareddesktopsid=" + sid + "0",
         Answer("404", "Not Found", "")},
        {"SharedDesktopLeave.jsp?alias=ann&shareddesktopname=Desk", Answer("404", "Not Found", "")},
    };
    for (const auto& [target, answer] : refused) {
        SCOPED_TRACE(target);
        EXPECT_EQ(broker->PageBody(target), answer);
    }

    // An answer file still wins over the page's own answer, and leaves the book alone.
    const std::string told = Answer("500", "Busy", "");
    ASSERT_TRUE(broker->SetAnswer("SharedDesktopHostRequest", told));
    EXPECT_EQ(broker->PageBody(HostRequest("ann")), told);
    broker->ClearAnswer("SharedDesktopHostRequest");
    EXPECT_EQ(broker->PageBody(HostRequest("ann")),
              Ok("shareddesktopsid=" + sid + "&shareddesktopname=Desk&directconnect=1&landetect=1&hostip=127.0.0.1&"
                 "hostgateway=127.0.0.1&hostport=5901"));
    // Exactly two lines: neither the refused requests nor the one answered from the answer file
    // were logged.
    EXPECT_EQ(peers::ReadText(broker->Dir() / "sharing.log"),
              "start alias=ann sid=" + sid + " name=Desk\nhostrequest alias=ann sid=" + sid + " name=Desk\n");
}

TEST(BrokerSharing, CountsAndLogsJoinsAndLeaves) {
    auto broker = StartBroker();
    ASSERT_TRUE(broker);
    const std::string first = peers::SidOf(broker->PageBody(Start(kAnnSid, "Desk")));
    ASSERT_FALSE(first.empty());
    // A second Start replaces the user's desktop under a new sid.
    const std::string restarted = broker->PageBody(Start(kAnnSid, "Desk%202"));
    const std::string sid = peers::SidOf(restarted);
    ASSERT_NE(sid, first);
    ASSERT_EQ(restarted, Ok("shareddesktopsid=" + sid + "&shareddesktopname=Desk 2&firewall=y"));
    ASSERT_TRUE(broker->PageBody(HostRequest("ann")).starts_with("StatusCode=200"));

    // Eight viewers join at once; joins=8 on Leave shows no join was lost to the race.
    constexpr int kViewers = 8;
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i)
        viewers.emplace_back([&] {
            broker->PageBody("SharedDesktopJoin.jsp?userSID=SID-000002&alias=ann&shareddesktopname=Desk%202&tok=" +
                             std::string(kToken));
        });
    for (auto& t : viewers) t.join();
    const std::string leave = "SharedDesktopLeave.jsp?userSID=SID-000002&alias=ann&shareddesktopname=Desk%202&tok=" +
                              std::string(kToken) + "&shareddesktopsid=";
    // The replaced desktop's sid finds nothing, and this refused Leave is not counted, as leaves=1
    // below shows.
    EXPECT_EQ(broker->PageBody(leave + first), Answer("404", "Not Found", ""));
    EXPECT_EQ(broker->PageBody(leave + sid), Ok("shareddesktopsid=" + sid + "&joins=8&leaves=1"));

    // Starts, joins and leaves carried a tok: the log holds none of it.
    std::string expected = "start alias=ann sid=" + first + " name=Desk\nstart alias=ann sid=" + sid +
                           " name=Desk 2\nhostrequest alias=ann sid=" + sid + " name=Desk 2\n";
    // All join lines are alike, so the order the threads ran in does not matter to this
    // comparison.
    for (int i = 0; i < kViewers; ++i) expected += "join alias=ann sid=" + sid + " name=Desk 2\n";
    expected += "leave alias=ann sid=" + sid + " name=Desk 2\n";
    EXPECT_EQ(peers::ReadText(broker->Dir() / "sharing.log"), expected);
}

TEST(BrokerSharing, RefusesDesktopsBeyondItsLimit) {
    // With a limit of two, cy's desktop is refused with 503 and not kept, as the 404 on
    // HostRequest shows.
    auto broker = StartBroker({"--share-limit", "2"});
    ASSERT_TRUE(broker);
    EXPECT_TRUE(broker->PageBody(Start(kAnnSid, "")).starts_with("StatusCode=200"));
    EXPECT_TRUE(broker->PageBody(Start(kBobSid, "")).starts_with("StatusCode=200"));
    EXPECT_EQ(broker->PageBody(Start(kCySid, "")), Answer("503", "Service Unavailable", ""));
    EXPECT_EQ(broker->PageBody(HostRequest("cy")), Answer("404", "Not Found", ""));
    // Replacing a desktop takes no more room.
    const std::string replaced = broker->PageBody(Start(kAnnSid, ""));
    EXPECT_EQ(replaced, Ok("shareddesktopsid=" + peers::SidOf(replaced) + "&shareddesktopname=ann&firewall=y"));
}

TEST(BrokerSharing, DesktopSidsAreRandomInRangeAndDistinct) {
    auto broker = StartBroker();
    ASSERT_TRUE(broker);
    // Each user shares again and again: every Start draws a new sid.
    constexpr int kRounds = 4;
    // Twelve Starts, four per user, each parsed as unsigned to check its range.
    std::vector<std::uint64_t> sids;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* user : {kAnnSid, kBobSid, kCySid}) {
            const std::string sid = peers::SidOf(broker->PageBody(Start(user, "")));
            ASSERT_FALSE(sid.empty());
            sids.push_back(std::stoull(sid));
        }
    }
    for (std::size_t i = 0; i < sids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sids[i], 1u);
        // 2147483647 is 2^31 - 1, the largest positive 32-bit signed value.
        EXPECT_LE(sids[i], 2147483647u);
        // Not counted up from the one before (two random draws meet by one in 2^30).
        if (i > 0) {
            EXPECT_NE(sids[i], sids[i - 1] + 1);
        }
    }
    // The three desktops held at the end have three sids.
    const std::set<std::uint64_t> held(sids.end() - 3, sids.end());
    EXPECT_EQ(held.size(), 3u);
}

// Option errors exit with 2, where the user errors in the sessions tests exit with 1.
TEST(BrokerSharing, BadSharingOptionsStopTheStartWithCodeTwo) {
    peers::TempDir files("vqshare-");
    ASSERT_TRUE(files.Valid());
    // kBaseArgs are not passed, so --reflector and --relay are absent and the last two cases fail
    // for want of them; the rest reject an unknown path, an override without '=', a '&' in the
    // gateway, a reflector without port, a port over 65535, a key holding '=' and a limit of 1025.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--share-path", "direct"}, "bad --share-path direct"},
        {{"--share-path-for", "Desk"}, "bad --share-path-for Desk"},
        {{"--share-path-for", "Desk=tunnel"}, "bad --share-path-for Desk=tunnel"},
        {{"--gateway", "10.0.0.1&x=1"}, "bad --gateway"},
        {{"--reflector", "127.0.0.2"}, "bad --reflector 127.0.0.2"},
        {{"--relay", "127.0.0.3:7001,70000"}, "bad --relay"},
        {{"--relay-key", "a=b"}, "bad --relay-key a=b"},
        {{"--share-limit", "1025"}, "bad --share-limit 1025"},
        {{"--share-path", "reflector"}, "the reflector path needs --reflector"},
        {{"--share-path-for", "Desk=relay"}, "the relay path needs --relay"},
    };
    int run = 0;
    for (const auto& [args, told] : cases) {
        SCOPED_TRACE(told);
        const auto log = files.Path() / ("broker" + std::to_string(++run) + ".log");  // logs are appended to
        std::vector<std::string> argv{VQ_PYRN_BROKER, "--port", "0", "--dir", files.Path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(peers::RunCommand(argv, log), 2);
        EXPECT_NE(peers::ReadText(log).find("pyrn-broker: " + told), std::string::npos) << peers::ReadText(log);
    }
}

}  // namespace
