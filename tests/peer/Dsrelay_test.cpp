// The relay program (dsrelay) as a black box: started on a port it picks, driven over
// 127.0.0.1 with raw sockets, stopped by its pid. Most cases run it --open; the admission cases
// put the real broker simulator (pyrn-broker) in front of it.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/peer/RelayPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using peers::fs::path;

constexpr auto kWaitLimit = 10s;  // any single wait of a test; a fault shows as a failure, not a hang
constexpr char kToken[] = "s3cr3t-T0k3n";
// Every refusal of the relay, whatever its reason.
const std::string kRefusal =
    "HTTP/1.0 403 Forbidden\r\nServer: dsrelay\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
    "Connection: close\r\n\r\n403 refused\r\n";

using peers::Broker;
using peers::Relay;

// One client socket, from 127.0.0.1 or another loopback address; reads wait at most kWaitLimit.
class Client {
public:
    explicit Client(int port, const char* from = "127.0.0.1") : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        const bool bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = bound && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Exactly n bytes (fewer when the relay closed first or time ran out).
    std::string Read(std::size_t n) {
        while (m_buf.size() < n && Fill()) {
        }
        const auto take = std::min(n, m_buf.size());
        std::string out = m_buf.substr(0, take);
        m_buf.erase(0, take);
        return out;
    }
    // The answer head and its body (by Content-Length); empty when none came.
    std::pair<std::string, std::string> Answer() {
        while (m_buf.find("\r\n\r\n") == std::string::npos && Fill()) {
        }
        const auto end = m_buf.find("\r\n\r\n");
        if (end == std::string::npos) return {};
        std::string head = m_buf.substr(0, end + 4);
        m_buf.erase(0, end + 4);
        const auto at = head.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        return {head, Read(length)};
    }
    // True when the relay closed its side (after whatever it still sent) within the limit.
    bool SeesEnd() {
        while (Fill()) {
        }
        return m_eof;
    }
    std::string Pending() { return std::exchange(m_buf, {}); }
    // Everything until the relay closes.
    std::string ReadAll() {
        SeesEnd();
        return Pending();
    }

private:
    bool Fill() {
        if (m_eof) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_eof = true;  // a reset counts as the end too
            return false;
        }
        m_buf.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int m_fd;
    bool m_connected = false;
    bool m_eof = false;
    std::string m_buf;
};

// The client's request as it sends it: the line ends inside the path, then one more line end.
std::string Request(const std::string& query) {
    return "GET /kXDsProxy?" + query + "\n HTTP/1.0\nUser-Agent: Tembrix/1.0\n\n\n";
}
std::string HostRequest(long long id, const std::string& tok = kToken, const std::string& user = "S-1-5") {
    return Request("operation=host&shareddesktopSID=" + std::to_string(id) + "&userSID=" + user + "&threshold=3&tok=" + tok);
}
std::string JoinRequest(long long id, const std::string& user = "S-1-5") {
    return Request("operation=join&userSID=" + user + "&shareddesktopSID=" + std::to_string(id));
}

bool Accepted(Client& c) {
    const auto [head, body] = c.Answer();
    return head.starts_with("HTTP/1.0 200") && body == "200";
}

// Host and viewer through the relay, each request form; bytes both ways and a half-close.
struct PairCase {
    const char* name;
    std::string host, viewer;
};

class RelayPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(RelayPairs, PipeBothWaysAndPassOnHalfClose) {
    auto relay = Relay::Start();
    ASSERT_TRUE(relay);
    Client host(relay->Port());
    ASSERT_TRUE(host.Send(GetParam().host));
    ASSERT_TRUE(Accepted(host));
    // A desktop server speaks first: before any viewer is there.
    ASSERT_TRUE(host.Send("RFB 003.008\n"));

    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(GetParam().viewer));
    ASSERT_TRUE(Accepted(viewer));
    EXPECT_EQ(viewer.Read(12), "RFB 003.008\n");
    ASSERT_TRUE(viewer.Send("RFB 003.008\n"));
    EXPECT_EQ(host.Read(12), "RFB 003.008\n");

    // A few MiB one way while the other way stays open: more than any pipe holds.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    std::thread writer([&] { host.Send(big); });
    const std::string got = viewer.Read(big.size());
    writer.join();
    EXPECT_TRUE(got == big) << "got " << got.size() << " of " << big.size() << " bytes";

    // The viewer is done sending: the host sees the end, and can still answer.
    viewer.ShutdownWrite();
    EXPECT_TRUE(host.SeesEnd());
    ASSERT_TRUE(host.Send("last words"));
    EXPECT_EQ(viewer.Read(10), "last words");
    host.ShutdownWrite();
    EXPECT_TRUE(viewer.SeesEnd());
    EXPECT_EQ(viewer.Pending(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RelayPairs,
    ::testing::Values(
        PairCase{"ClientForm", HostRequest(7), JoinRequest(7)},
        // Through a proxy: absolute form, CRLF lines, percent-encoded values, no trailing line end.
        PairCase{"ProxyForm",
                 "GET http://127.0.0.1:1/kXDsProxy?operation=host&shareddesktopSID=%34%32&userSID=S%2D1&threshold=&tok=a%26b "
                 "HTTP/1.0\r\nUser-Agent: Tembrix/1.0\r\nPragma: no-cache\r\n\r\n",
                 "GET http://127.0.0.1:1/kXDsProxy?operation=join&userSID=S-1&shareddesktopSID=42 HTTP/1.0\r\n\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Relay, HeadAndFirstBytesArriveInPieces) {
    auto relay = Relay::Start();
    ASSERT_TRUE(relay);
    Client host(relay->Port());
    const std::string hostHead = HostRequest(9);
    for (std::size_t at = 0; at < hostHead.size(); at += 10) {
        ASSERT_TRUE(host.Send(hostHead.substr(at, 10)));
        std::this_thread::sleep_for(5ms);  // separate segments, not a timing assertion
    }
    ASSERT_TRUE(Accepted(host));
    // The viewer's first stream bytes in the same write as its request; the host's in its own.
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(9) + "hello"));
    ASSERT_TRUE(Accepted(viewer));
    EXPECT_EQ(host.Read(5), "hello");
    ASSERT_TRUE(host.Send("R"));
    ASSERT_TRUE(host.Send("FB"));
    EXPECT_EQ(viewer.Read(3), "RFB");
}

// Requests the relay turns down: one answer whatever the reason, then it closes.
struct RefusalCase {
    const char* name;
    std::string request;
};

class RelayRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RelayRefusals, AnswerInBodyThenClose) {
    auto relay = Relay::Start();
    ASSERT_TRUE(relay);
    Client hosted(relay->Port());  // desktop 5 is hosted and waiting
    ASSERT_TRUE(hosted.Send(HostRequest(5)));
    ASSERT_TRUE(Accepted(hosted));

    Client c(relay->Port());
    ASSERT_TRUE(c.Send(GetParam().request));
    EXPECT_EQ(c.ReadAll(), kRefusal);

    // The waiting host was not disturbed: its viewer still gets through.
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(5)));
    EXPECT_TRUE(Accepted(viewer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRefusals,
    ::testing::Values(RefusalCase{"UnknownDesktop", JoinRequest(404)},
                      RefusalCase{"SecondHost", HostRequest(5)},
                      RefusalCase{"UnknownOperation", Request("operation=dance&shareddesktopSID=5")},
                      RefusalCase{"NoDesktopId", Request("operation=join&userSID=S-1")},
                      RefusalCase{"NegativeDesktopId", JoinRequest(-1)},
                      RefusalCase{"DesktopIdNotANumber", Request("operation=join&shareddesktopSID=5x")},
                      RefusalCase{"OtherPath", "GET /index.html HTTP/1.0\r\n\r\n"},
                      RefusalCase{"NotAGet", "POST /kXDsProxy?operation=join&shareddesktopSID=5 HTTP/1.0\r\n\r\n"},
                      RefusalCase{"Binary", std::string("\x16\x03\x01\x00\x05hello", 10)},
                      RefusalCase{"NotTheProbe", std::string("\x0C\x00\x00\x03\x00\x02\x00\x00\x00\x00\x00\x00", 12)},
                      RefusalCase{"HeadTooLong", "GET /kXDsProxy?operation=join&shareddesktopSID=5&pad=" +
                                                     std::string(9000, 'x') + " HTTP/1.0\r\n\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Relay, AnswersTheRelayChecks) {
    auto relay = Relay::Start();
    ASSERT_TRUE(relay);
    Client page(relay->Port());
    ASSERT_TRUE(page.Send("GET /testproxy HTTP/1.0\nUser-Agent: Tembrix/1.0\n \n\n"));
    const auto [head, body] = page.Answer();
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200")) << head;
    EXPECT_TRUE(body.starts_with("200")) << body;
    EXPECT_TRUE(page.SeesEnd());

    const std::string probe("\x0C\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00", 12);
    Client prober(relay->Port());
    ASSERT_TRUE(prober.Send(probe));
    EXPECT_EQ(prober.Read(12), probe);
    EXPECT_TRUE(prober.SeesEnd());
    // A probe that arrives in pieces gets the same echo.
    Client slow(relay->Port());
    ASSERT_TRUE(slow.Send(probe.substr(0, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(slow.Send(probe.substr(1)));
    EXPECT_EQ(slow.Read(12), probe);
    EXPECT_TRUE(slow.SeesEnd());
}

TEST(Relay, OutOfDescriptorsPausesAcceptingAndRecovers) {
    // A hard limit the relay cannot raise: a few clients use up its descriptors.
    auto relay = Relay::Start({}, {"prlimit", "--nofile=16:16"});
    ASSERT_TRUE(relay);
    {
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < 24; ++i) crowd.push_back(std::make_unique<Client>(relay->Port()));
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (peers::ReadText(relay->LogPath()).find("out of descriptors") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(peers::kPollStep);
        EXPECT_NE(peers::ReadText(relay->LogPath()).find("out of descriptors"), std::string::npos);
    }
    // Once they are gone, the relay serves again.
    Client check(relay->Port());
    ASSERT_TRUE(check.Send("GET /testproxy HTTP/1.0\n\n"));
    const auto [head, body] = check.Answer();
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200")) << head;
}

TEST(Relay, IdlePairIsClosed) {
    auto relay = Relay::Start({"--idle-timeout", "0.3"});
    ASSERT_TRUE(relay);
    Client host(relay->Port());
    ASSERT_TRUE(host.Send(HostRequest(3)));
    ASSERT_TRUE(Accepted(host));
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(3)));
    ASSERT_TRUE(Accepted(viewer));
    EXPECT_TRUE(host.SeesEnd());
    EXPECT_TRUE(viewer.SeesEnd());
    // The desktop id is free again.
    Client again(relay->Port());
    ASSERT_TRUE(again.Send(HostRequest(3)));
    EXPECT_TRUE(Accepted(again));
}

TEST(Relay, SilentClientIsDroppedWhileOthersGoOn) {
    auto relay = Relay::Start({"--head-timeout", "3"});
    ASSERT_TRUE(relay);
    Client slow(relay->Port());
    ASSERT_TRUE(slow.Send("GET /kXDsProxy?operation=ho"));  // and never more

    Client host(relay->Port());
    ASSERT_TRUE(host.Send(HostRequest(11)));
    ASSERT_TRUE(Accepted(host));
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(11)));
    ASSERT_TRUE(Accepted(viewer));
    ASSERT_TRUE(host.Send("ping"));
    EXPECT_EQ(viewer.Read(4), "ping");
    ASSERT_TRUE(viewer.Send("pong"));
    EXPECT_EQ(host.Read(4), "pong");

    EXPECT_TRUE(slow.SeesEnd());
    EXPECT_EQ(slow.Pending(), "");
    // The pair outlived the dropped client.
    ASSERT_TRUE(host.Send("still"));
    EXPECT_EQ(viewer.Read(5), "still");
}

TEST(Relay, FullRelayRefusesAndStopsCleanlyWithoutToken) {
    auto relay = Relay::Start({"--max-pairs", "1"});
    ASSERT_TRUE(relay);
    Client host1(relay->Port()), host2(relay->Port());
    ASSERT_TRUE(host1.Send(HostRequest(1)));
    ASSERT_TRUE(Accepted(host1));
    ASSERT_TRUE(host2.Send(HostRequest(2, std::string(kToken) + "%21")));
    ASSERT_TRUE(Accepted(host2));
    Client viewer1(relay->Port()), viewer2(relay->Port());
    ASSERT_TRUE(viewer1.Send(JoinRequest(1)));
    ASSERT_TRUE(Accepted(viewer1));
    ASSERT_TRUE(viewer2.Send(JoinRequest(2)));
    EXPECT_EQ(viewer2.ReadAll(), kRefusal);
    Client bad(relay->Port());  // a refused request that carries a token
    ASSERT_TRUE(bad.Send(Request("operation=nope&shareddesktopSID=1&tok=" + std::string(kToken))));
    EXPECT_TRUE(bad.SeesEnd());

    relay->Proc().Signal(SIGTERM);
    EXPECT_EQ(relay->Proc().WaitExit(kWaitLimit), 0);
    const std::string log = peers::ReadText(relay->LogPath());
    EXPECT_NE(log.find("hosts desktop 1"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST(Relay, HelpAndBadArguments) {
    peers::TempDir dir("vqrelay-");
    ASSERT_TRUE(dir.Valid());
    const path log = dir.Path() / "out.log";
    EXPECT_EQ(peers::RunCommand({VQ_DSRELAY, "--help"}, log), 0);
    for (const char* flag : {"--idle-timeout", "--broker", "--open", "--max-pending-per-source", "--drop-start"})
        EXPECT_NE(peers::ReadText(log).find(flag), std::string::npos) << flag;
    struct Case {
        std::vector<std::string> args;
        const char* said;  // in the log, when not null
    };
    const Case cases[] = {
        {{"--open", "--max-pairs", "many"}, nullptr},
        {{"--open", "--listen", "127.0.0.1"}, nullptr},
        {{"--open", "--auth-timeout", "600"}, nullptr},
        // Nobody to admit clients, and not told that anyone may pair: no start.
        {{"--listen", "127.0.0.1:0"}, "no --broker given"},
        {{"--open", "--broker", "http://127.0.0.1:1"}, "give one"},
        {{"--broker", "ftp://127.0.0.1:1"}, "--broker must be"},
        {{"--broker", "http://user@127.0.0.1:1"}, "--broker must be"},
        {{"--broker", "https://127.0.0.1:1", "--broker-ca", "/nonexistent/ca.pem"}, "--broker-ca"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{VQ_DSRELAY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(peers::RunCommand(argv, log), 2) << c.args.back();
        if (c.said) {
            EXPECT_NE(peers::ReadText(log).find(c.said), std::string::npos) << peers::ReadText(log);
        }
    }
    // Open on purpose: said out loud.
    auto open = Relay::Start();
    ASSERT_TRUE(open);
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (peers::ReadText(open->LogPath()).find("WARNING") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(peers::kPollStep);
    EXPECT_NE(peers::ReadText(open->LogPath()).find("anyone"), std::string::npos);
}

// A relay that asks the broker simulator: ann (SID-000001) started a shared desktop and
// bob (SID-000002) was told its sid; cy (SID-000003) was told nothing.
class AdmittedRelay : public ::testing::Test {
protected:
    static constexpr char kAnnPassword[] = "p&ss+w%rd";   // needs encoding both ways
    static constexpr char kAnnTok[] = "p%26ss%2Bw%25rd";  // as the host line carries it
    static constexpr char kAnn[] = "SID-000001";
    static constexpr char kBob[] = "SID-000002";
    static constexpr char kCy[] = "SID-000003";

    void SetUp() override {
        m_broker = Broker::Start(peers::BrokerSetup().Extra(
            {"--user", std::string("ann:") + kAnnPassword, "--user", "bob:bob-Pw2", "--user", "cy:cy-Pw3"}));
        ASSERT_TRUE(m_broker);
        const std::string sid =
            peers::SidOf(m_broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000001&shareddesktopname=A&port=0"));
        ASSERT_FALSE(sid.empty());
        m_sid = std::stoll(sid);
        ASSERT_EQ(peers::SidOf(m_broker->PageBody("SharedDesktopHostRequest.jsp?userSID=SID-000002&alias=ann")), sid);
        m_relay = StartRelay();
        ASSERT_TRUE(m_relay);
    }
    std::unique_ptr<Relay> StartRelay(std::vector<std::string> extra = {}) const {
        return Relay::Start(std::move(extra), {}, "http://127.0.0.1:" + std::to_string(m_broker->Port()));
    }
    std::string AnnHosts() const { return HostRequest(m_sid, kAnnTok, kAnn); }
    std::string BobJoins() const { return JoinRequest(m_sid, kBob); }
    // Some id that is not ann's desktop.
    long long OtherSid() const { return m_sid == 1 ? 2 : m_sid - 1; }

    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<Relay> m_relay;
    long long m_sid = -1;
};

TEST_F(AdmittedRelay, OwnerHostsGrantedViewerJoinsAndNoTokenIsLogged) {
    Client host(m_relay->Port());
    ASSERT_TRUE(host.Send(AnnHosts()));
    ASSERT_TRUE(Accepted(host));
    ASSERT_TRUE(host.Send("RFB 003.008\n"));
    Client viewer(m_relay->Port());
    ASSERT_TRUE(viewer.Send(BobJoins()));
    ASSERT_TRUE(Accepted(viewer));
    EXPECT_EQ(viewer.Read(12), "RFB 003.008\n");
    ASSERT_TRUE(viewer.Send("pong"));
    EXPECT_EQ(host.Read(4), "pong");

    // The broker was asked with a form, once for each line.
    const auto asked = m_broker->RequestsFor("RelayAuthorize");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");

    m_relay->Proc().Signal(SIGTERM);
    EXPECT_EQ(m_relay->Proc().WaitExit(kWaitLimit), 0);
    const std::string log = peers::ReadText(m_relay->LogPath());
    EXPECT_NE(log.find("hosts desktop " + std::to_string(m_sid)), std::string::npos) << log;
    for (const char* secret : {kAnnPassword, kAnnTok, "ss+w", "ss%2Bw"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// Where in a process's readable memory text occurs (mapping names), found through /proc.
std::vector<std::string> MemoryHolding(pid_t pid, const std::string& text) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
        std::string bytes(to - from, '\0');
        mem.clear();
        mem.seekg(static_cast<std::streamoff>(from));
        if (!mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) continue;
        if (bytes.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Once the broker has answered, the token is gone from the relay: not in its buffers, not in
// libcurl's, not on a stack.
TEST_F(AdmittedRelay, KeepsNoTokenInItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks aside";
#endif
    Client host(m_relay->Port());
    ASSERT_TRUE(host.Send(AnnHosts()));
    ASSERT_TRUE(Accepted(host));
    Client viewer(m_relay->Port());
    ASSERT_TRUE(viewer.Send(BobJoins()));
    ASSERT_TRUE(Accepted(viewer));
    ASSERT_FALSE(MemoryHolding(m_relay->Proc().Pid(), "/kXDsProxy").empty());  // the scan sees the relay's own text
    for (const char* secret : {kAnnPassword, kAnnTok})
        EXPECT_EQ(MemoryHolding(m_relay->Proc().Pid(), secret), std::vector<std::string>()) << secret;
}

TEST_F(AdmittedRelay, StrangersAndSquattersGetTheSameRefusalAsAnUnknownId) {
    struct Case {
        const char* what;
        std::string request;
    };
    const Case before[] = {
        {"squatter hosts ann's id first", HostRequest(m_sid, "bob-Pw2", kBob)},
        {"ann's user with a wrong password", HostRequest(m_sid, "guess", kAnn)},
        {"host of an unknown id", HostRequest(OtherSid(), kAnnTok, kAnn)},
        {"join of an unknown id", JoinRequest(OtherSid(), kBob)},
        {"stranger joins ann's id", JoinRequest(m_sid, kCy)},
        {"granted viewer, host not there yet", BobJoins()},
        {"host line without a user", Request("operation=host&shareddesktopSID=" + std::to_string(m_sid) + "&tok=x")},
        {"bad request", Request("operation=dance&shareddesktopSID=1")},
    };
    for (const Case& c : before) {
        Client stranger(m_relay->Port());
        ASSERT_TRUE(stranger.Send(c.request));
        EXPECT_EQ(stranger.ReadAll(), kRefusal) << c.what;
    }
    // None of them took the id: its owner hosts, and then a second host is refused alike.
    Client host(m_relay->Port());
    ASSERT_TRUE(host.Send(AnnHosts()));
    ASSERT_TRUE(Accepted(host));
    Client second(m_relay->Port());
    ASSERT_TRUE(second.Send(AnnHosts()));
    EXPECT_EQ(second.ReadAll(), kRefusal);
    Client stranger(m_relay->Port());
    ASSERT_TRUE(stranger.Send(JoinRequest(m_sid, kCy)));
    EXPECT_EQ(stranger.ReadAll(), kRefusal);
    Client viewer(m_relay->Port());
    ASSERT_TRUE(viewer.Send(BobJoins()));
    ASSERT_TRUE(Accepted(viewer));
}

// A broker that is down, silent or says anything but a plain yes refuses; meanwhile the relay
// serves everyone else.
TEST_F(AdmittedRelay, FailsClosedWhileOthersGoOn) {
    // A pair made while the broker still answered.
    Client host(m_relay->Port());
    ASSERT_TRUE(host.Send(AnnHosts()));
    ASSERT_TRUE(Accepted(host));
    Client viewer(m_relay->Port());
    ASSERT_TRUE(viewer.Send(BobJoins()));
    ASSERT_TRUE(Accepted(viewer));

    const std::string admits = "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=\r\n";
    struct Case {
        const char* what;
        std::string answer;  // what the broker's RelayAuthorize page says
    };
    const Case cases[] = {
        {"silent", "hang"},
        {"closes", "close"},
        {"garbage", "\x01\x02 not a broker answer"},
        {"status 2000", "StatusCode=2000\r\nMessage=OK\r\n"},
        {"status 200 with a tail", "StatusCode=200 OK\r\n"},
        {"admits in a second StatusCode line", "StatusCode=403\r\nStatusCode=200\r\n"},
        {"admits after a line of its own", "Note=x\r\nStatusCode=200\r\n"},
        {"HTTP error around an admitting body", "HTTP/1.0 500 Oops\r\nContent-Length: " + std::to_string(admits.size()) +
                                                    "\r\n\r\n" + admits},
        {"admits after 5 KiB", admits + std::string(5 * 1024, 'x')},
    };
    auto relay = StartRelay({"--auth-timeout", "1"});
    ASSERT_TRUE(relay);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_broker->SetAnswer("RelayAuthorize", c.answer));
        // More askers than the relay has workers, at once.
        std::vector<std::unique_ptr<Client>> asking;
        for (int i = 0; i < 6; ++i) {
            asking.push_back(std::make_unique<Client>(relay->Port()));
            ASSERT_TRUE(asking.back()->Send(i % 2 ? JoinRequest(m_sid, kBob) : HostRequest(m_sid, kAnnTok, kAnn)));
        }
        // The pair goes on and the checks are answered while the broker is asked.
        ASSERT_TRUE(host.Send(c.what));
        EXPECT_EQ(viewer.Read(std::strlen(c.what)), c.what);
        Client check(relay->Port());
        ASSERT_TRUE(check.Send("GET /testproxy HTTP/1.0\n\n"));
        EXPECT_TRUE(check.Answer().first.starts_with("HTTP/1.0 200"));
        for (auto& a : asking) EXPECT_EQ(a->ReadAll(), kRefusal);
    }
    m_broker->ClearAnswer("RelayAuthorize");

    // Nobody listens where the broker should be.
    auto orphan = Relay::Start({}, {}, "http://127.0.0.1:" + std::to_string(peers::FreePort()));
    ASSERT_TRUE(orphan);
    Client refused(orphan->Port());
    ASSERT_TRUE(refused.Send(AnnHosts()));
    EXPECT_EQ(refused.ReadAll(), kRefusal);
}

// The broker over https: checked against --broker-ca; without it (not a system-trusted
// certificate) every host is refused.
TEST(Relay, HttpsBrokerIsVerified) {
    const auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto broker = Broker::Start(peers::BrokerSetup().Tls(*pki).Extra({"--user", "ann:ann-Pw1"}));
    ASSERT_TRUE(broker);
    const std::string sid = peers::SidOf(broker->PageBody("SharedDesktopStart.jsp?userSID=SID-000001&shareddesktopname=A&port=0"));
    ASSERT_FALSE(sid.empty());
    const std::string url = "https://127.0.0.1:" + std::to_string(broker->TlsPort());
    const std::string host = HostRequest(std::stoll(sid), "ann-Pw1", "SID-000001");

    auto untrusting = Relay::Start({}, {}, url);
    ASSERT_TRUE(untrusting);
    Client refused(untrusting->Port());
    ASSERT_TRUE(refused.Send(host));
    EXPECT_EQ(refused.ReadAll(), kRefusal);

    auto trusting = Relay::Start({"--broker-ca", pki->Ca().string()}, {}, url);
    ASSERT_TRUE(trusting);
    Client admitted(trusting->Port());
    ASSERT_TRUE(admitted.Send(host));
    EXPECT_TRUE(Accepted(admitted));
}

// Strangers can cause refusals at any rate; the log takes one line a second for each reason.
TEST(Relay, RefusalsAreLoggedOnceASecondPerReason) {
    auto relay = Relay::Start();
    ASSERT_TRUE(relay);
    constexpr int kFlood = 30;
    for (int i = 0; i < kFlood; ++i) {
        Client bad(relay->Port());
        ASSERT_TRUE(bad.Send("GET /nothing HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(bad.ReadAll(), kRefusal);
    }
    std::this_thread::sleep_for(1100ms);  // past the interval: the next line tells how many were left out
    Client last(relay->Port());
    ASSERT_TRUE(last.Send("GET /nothing HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(last.ReadAll(), kRefusal);

    relay->Proc().Signal(SIGTERM);
    EXPECT_EQ(relay->Proc().WaitExit(kWaitLimit), 0);
    const std::string log = peers::ReadText(relay->LogPath());
    std::size_t lines = 0;
    for (auto at = log.find("refused: bad request"); at != std::string::npos; at = log.find("refused: bad request", at + 1))
        ++lines;
    EXPECT_GE(lines, 2u) << log;
    EXPECT_LT(lines, static_cast<std::size_t>(kFlood)) << log;
    EXPECT_NE(log.find("more in between, not logged"), std::string::npos) << log;
}

// Limits by source address: one address cannot use up the relay for the others.
TEST(Relay, PerSourceCapsRefuseTheExcessWhileOthersPair) {
    auto relay = Relay::Start(
        {"--max-pending-per-source", "4", "--max-waiting-per-source", "2", "--max-paired-per-source", "4"});
    ASSERT_TRUE(relay);
    // 127.0.0.2 opens four requests it never finishes: its fifth is refused before a byte.
    std::vector<std::unique_ptr<Client>> dribblers;
    for (int i = 0; i < 4; ++i) {
        dribblers.push_back(std::make_unique<Client>(relay->Port(), "127.0.0.2"));
        ASSERT_TRUE(dribblers.back()->Send("G"));
    }
    Client fifth(relay->Port(), "127.0.0.2");
    ASSERT_TRUE(fifth.Connected());
    EXPECT_EQ(fifth.ReadAll(), kRefusal);
    // Two waiting hosts from 127.0.0.3; the third is refused.
    std::vector<std::unique_ptr<Client>> hosts;
    for (int id = 100; id < 102; ++id) {
        hosts.push_back(std::make_unique<Client>(relay->Port(), "127.0.0.3"));
        ASSERT_TRUE(hosts.back()->Send(HostRequest(id)));
        ASSERT_TRUE(Accepted(*hosts.back()));
    }
    Client third(relay->Port(), "127.0.0.3");
    ASSERT_TRUE(third.Send(HostRequest(102)));
    EXPECT_EQ(third.ReadAll(), kRefusal);
    // 127.0.0.4 pairs with itself twice (four paired connections); its third pair is refused.
    std::vector<std::unique_ptr<Client>> pairs;
    for (int id = 200; id < 203; ++id) {
        auto pairHost = std::make_unique<Client>(relay->Port(), "127.0.0.4");
        auto pairViewer = std::make_unique<Client>(relay->Port(), "127.0.0.4");
        ASSERT_TRUE(pairHost->Send(HostRequest(id)));
        ASSERT_TRUE(Accepted(*pairHost));
        ASSERT_TRUE(pairViewer->Send(JoinRequest(id)));
        if (id < 202) {
            ASSERT_TRUE(Accepted(*pairViewer));
        } else {
            EXPECT_EQ(pairViewer->ReadAll(), kRefusal);
        }
        pairs.push_back(std::move(pairHost));
        pairs.push_back(std::move(pairViewer));
    }

    // 127.0.0.1 still pairs.
    Client host(relay->Port());
    ASSERT_TRUE(host.Send(HostRequest(7)));
    ASSERT_TRUE(Accepted(host));
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(7)));
    ASSERT_TRUE(Accepted(viewer));
    ASSERT_TRUE(host.Send("ping"));
    EXPECT_EQ(viewer.Read(4), "ping");
}

// Past --drop-start unfinished requests some newcomers are refused, and all at --max-pending.
TEST(Relay, ManyUnfinishedRequestsAreDroppedEarly) {
    auto relay = Relay::Start({"--max-pending", "4", "--drop-start", "2", "--head-timeout", "1"});
    ASSERT_TRUE(relay);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 12; ++i) {
        crowd.push_back(std::make_unique<Client>(relay->Port()));
        ASSERT_TRUE(crowd.back()->Send("G"));
    }
    // Each is either refused at once, or kept until its head time runs out and closed silently.
    int refused = 0, kept = 0;
    for (auto& c : crowd) {
        const std::string got = c->ReadAll();
        if (got == kRefusal) ++refused;
        else if (got.empty()) ++kept;
        else ADD_FAILURE() << got;
    }
    EXPECT_GE(kept, 2);
    EXPECT_LE(kept, 4);
    EXPECT_EQ(refused + kept, 12);
}

TEST(Relay, WaitingHostExpires) {
    auto relay = Relay::Start({"--wait-timeout", "0.3"});
    ASSERT_TRUE(relay);
    Client host(relay->Port());
    ASSERT_TRUE(host.Send(HostRequest(21)));
    ASSERT_TRUE(Accepted(host));
    EXPECT_TRUE(host.SeesEnd());
    // Its id is free again.
    Client again(relay->Port());
    ASSERT_TRUE(again.Send(HostRequest(21)));
    EXPECT_TRUE(Accepted(again));
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(21)));
    EXPECT_TRUE(Accepted(viewer));
}

}  // namespace
