// The relay program (dsrelay) as a black box: started on a port it picks, driven over
// 127.0.0.1 with raw sockets, stopped by its pid.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <memory>
#include <string>
#include <thread>

#include "runtime/Flavor.h"
#include "tests/peer/RelayPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using peers::fs::path;

constexpr auto kWaitLimit = 10s;  // any single wait of a test; a fault shows as a failure, not a hang
constexpr char kToken[] = "s3cr3t-T0k3n";

using peers::Relay;

// One client socket; reads wait at most kWaitLimit.
class Client {
public:
    explicit Client(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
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
std::string HostRequest(long long id, const std::string& tok = kToken) {
    return Request("operation=host&shareddesktopSID=" + std::to_string(id) + "&userSID=S-1-5&threshold=3&tok=" + tok);
}
std::string JoinRequest(long long id) {
    return Request("operation=join&userSID=S-1-5&shareddesktopSID=" + std::to_string(id));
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

// Requests the relay turns down: the failure is the body's leading number, then it closes.
struct RefusalCase {
    const char* name;
    std::string request;
    const char* code;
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
    const auto [head, body] = c.Answer();
    EXPECT_TRUE(head.starts_with("HTTP/1.0 ")) << head;
    EXPECT_TRUE(body.starts_with(GetParam().code)) << body;
    EXPECT_TRUE(c.SeesEnd());

    // The waiting host was not disturbed: its viewer still gets through.
    Client viewer(relay->Port());
    ASSERT_TRUE(viewer.Send(JoinRequest(5)));
    EXPECT_TRUE(Accepted(viewer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRefusals,
    ::testing::Values(RefusalCase{"UnknownDesktop", JoinRequest(404), "404"},
                      RefusalCase{"SecondHost", HostRequest(5), "409"},
                      RefusalCase{"UnknownOperation", Request("operation=dance&shareddesktopSID=5"), "400"},
                      RefusalCase{"NoDesktopId", Request("operation=join&userSID=S-1"), "400"},
                      RefusalCase{"NegativeDesktopId", JoinRequest(-1), "400"},
                      RefusalCase{"DesktopIdNotANumber", Request("operation=join&shareddesktopSID=5x"), "400"},
                      RefusalCase{"OtherPath", "GET /index.html HTTP/1.0\r\n\r\n", "400"},
                      RefusalCase{"NotAGet", "POST /kXDsProxy?operation=join&shareddesktopSID=5 HTTP/1.0\r\n\r\n", "400"},
                      RefusalCase{"Binary", std::string("\x16\x03\x01\x00\x05hello", 10), "400"},
                      RefusalCase{"HeadTooLong", "GET /kXDsProxy?operation=join&shareddesktopSID=5&pad=" +
                                                     std::string(9000, 'x') + " HTTP/1.0\r\n\r\n",
                                  "400"}),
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
    const auto [head, body] = viewer2.Answer();
    EXPECT_TRUE(body.starts_with("503")) << body;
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
    EXPECT_NE(peers::ReadText(log).find("--idle-timeout"), std::string::npos);
    EXPECT_EQ(peers::RunCommand({VQ_DSRELAY, "--max-pairs", "many"}, log), 2);
    EXPECT_EQ(peers::RunCommand({VQ_DSRELAY, "--listen", "127.0.0.1"}, log), 2);
}

}  // namespace
