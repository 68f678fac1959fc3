// The broker simulator itself, driven with raw socket requests.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"

// Tests the broker simulator over raw loopback sockets, with no HTTP client library. Each test
// starts its own Broker and sends hand-built requests through Exchange or a RawClient, reading
// until the broker closes. It then checks both the answer text and what the broker recorded, which
// Requests, Head and Body look up by request number. Answers come from BrokerSetup at start or
// from SetAnswer and ClearAnswer later. Some tests stop the broker's process and check that it
// exited with status 0.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using peers::Broker;

// The body expected for a page with no configured answer. Its Content-Length is sizeof minus 1,
// because the array also holds the terminating zero.
constexpr char kDefaultBody[] = "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=\r\n";

// A client connection to the broker; every read has a generous limit so a fault never hangs.
class RawClient {
public:
    // The socket is made in the initializer, and a failed connect is only recorded, so callers
    // check Connected before relying on Send.
    explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    bool Send(std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE. The loop resends the rest after a partial send, and any result of zero or
            // below reports failure.
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything until the broker closes; none when it neither answered nor closed in time.
    std::optional<std::string> ReadAll(int limitMs = 10'000) {
        std::string all;
        char buf[4096];
        for (;;) {
            // A timeout gives nullopt, while a close gives the text collected so far. So an empty
            // string means the broker closed without answering, and nullopt means it neither
            // answered nor closed.
            if (!Readable(limitMs)) return std::nullopt;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) return all;
            all.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool Readable(int limitMs) {
        pollfd p{m_fd, POLLIN, 0};
        // poll also reports 1 when the peer hangs up, so a closed connection counts as readable
        // and the next recv returns 0.
        return ::poll(&p, 1, limitMs) == 1;
    }

private:
    // Owned by this client and closed by the destructor.
    int m_fd;
    bool m_connected = false;
};

// Takes everything after the first blank CR LF line; an answer without one gives an empty body.
std::string BodyOf(const std::string& answer) {
    const auto pos = answer.find("\r\n\r\n");
    return pos == std::string::npos ? std::string() : answer.substr(pos + 4);
}

// One connection per request; nullopt when connecting or sending fails or the answer times out.
std::optional<std::string> Exchange(int port, const std::string& request) {
    RawClient c(port);
    if (!c.Connected() || !c.Send(request)) return std::nullopt;
    return c.ReadAll();
}

TEST(PyrnBroker, AnswersRequestsAsTheModulesSendThem) {
    auto broker = Broker::Start();
    ASSERT_TRUE(broker);
    struct Case {
        const char* what;
        std::string request;
        const char* target;
    };
    // The absolute-form case has a null target, and its expected target is this host followed by
    // the path.
    const std::string host = "http://127.0.0.1:" + std::to_string(broker->Port());
    const Case cases[] = {
        {"bare line feeds, one extra after the head",
         "GET /pyrn/CheckConnection.jsp?deviceUID=1-2&x= HTTP/1.0\nUser-Agent: CorvanePyrn/3.8\n\n\n",
         "/pyrn/CheckConnection.jsp?deviceUID=1-2&x="},
        {"a line holding a single blank before the empty line",
         "GET /pyrn/CheckConnection.jsp?deviceUID=1-2&x= HTTP/1.0\nUser-Agent: CorvanePyrn/3.6.0\n \n\n",
         "/pyrn/CheckConnection.jsp?deviceUID=1-2&x="},
        {"carriage returns", "GET /pyrn/CheckConnection.jsp?deviceUID=1-2&x= HTTP/1.1\r\nUser-Agent: c\r\n\r\n",
         "/pyrn/CheckConnection.jsp?deviceUID=1-2&x="},
        {"absolute form through a proxy",
         "GET " + host + "/pyrn/CheckConnection.jsp?deviceUID=1-2&x= HTTP/1.0\nPragma: no-cache\n\n",
         nullptr},
    };
    // Counts the requests so far, so each case must add exactly one recorded request.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = Exchange(broker->Port(), c.request);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\nServer: Resin/3.1\r\n")) << *answer;
        EXPECT_NE(answer->find("Content-Length: " + std::to_string(sizeof kDefaultBody - 1) + "\r\n"), std::string::npos);
        EXPECT_EQ(BodyOf(*answer), kDefaultBody);

        const auto all = broker->Requests();
        ASSERT_EQ(all.size(), static_cast<std::size_t>(++n));
        const auto& r = all.back();
        EXPECT_EQ(r.page, "CheckConnection");
        EXPECT_EQ(r.path, "/pyrn/CheckConnection.jsp");
        EXPECT_EQ(r.target, c.target ? c.target : host + "/pyrn/CheckConnection.jsp?deviceUID=1-2&x=");
        EXPECT_EQ(r.Param("deviceUID"), "1-2");
        EXPECT_EQ(r.Param("x"), "");
        EXPECT_FALSE(r.Param("y"));
        // None of these connections uses TLS. The head check below ends at the first "\n\n" when
        // there is one. In the first case that drops the extra line feed, and in the second it
        // keeps the line holding one blank. Requests with CR LF have no "\n\n" and end after
        // "\r\n\r\n" instead.
        EXPECT_FALSE(r.tls);
        // The head is kept as sent, line ends included, without what followed the empty line.
        EXPECT_EQ(broker->Head(r.number), c.request.substr(0, c.request.find("\n\n") == std::string::npos
                                                                  ? c.request.find("\r\n\r\n") + 4
                                                                  : c.request.find("\n\n") + 2));
    }
    // Only the first case sends the CorvanePyrn/3.8 agent, and it is recorded first.
    EXPECT_EQ(broker->Requests()[0].Header("User-Agent"), "CorvanePyrn/3.8");
}

TEST(PyrnBroker, RoutesOnlyPyrnPagesWithPlainNames) {
    auto broker = Broker::Start();
    ASSERT_TRUE(broker);
    // Names with a dot, paths that climb out with "..", and pages outside /pyrn/ are expected to
    // get 404, while "/." is expected to get 200.
    const std::pair<const char*, const char*> cases[] = {
        {"/pyrn/ProxyList.jsp?a=1", "HTTP/1.1 200 OK"},
        {"/pyrn/AnyOther.jsp", "HTTP/1.1 200 OK"},
        {"/.", "HTTP/1.1 200 OK"},
        {"/pyrn/../answers/x.jsp", "HTTP/1.1 404"},
        {"/pyrn/a.b.jsp", "HTTP/1.1 404"},
        {"/other.jsp", "HTTP/1.1 404"},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        const auto answer = Exchange(broker->Port(), std::string("GET ") + path + " HTTP/1.0\n\n");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with(status)) << *answer;
    }
    // ProxyList's default body differs from kDefaultBody only in its Details line.
    EXPECT_EQ(BodyOf(*Exchange(broker->Port(), "GET /pyrn/ProxyList.jsp HTTP/1.0\n\n")),
              "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=0&kxproxies=\r\n");
}

TEST(PyrnBroker, AnswersAsToldByFileAndCommandLine) {
    // The doubled backslashes put a literal backslash-r-backslash-n into the argument. The Fixed
    // check below expects the broker to turn it into CR LF.
    auto broker = Broker::Start(peers::BrokerSetup().Answer("Fixed=StatusCode=404\\r\\n").Answer("Both=from the command line"));
    ASSERT_TRUE(broker);
    const std::string raw = "HTTP/1.0 403 Forbidden\r\nServer: squid\r\n\r\nno";
    // An answer starting with a status line is expected back whole, head included, with nothing
    // added.
    ASSERT_TRUE(broker->SetAnswer("Raw", raw));
    // For the same page, the file answer is expected to win over the command-line one.
    ASSERT_TRUE(broker->SetAnswer("Both", "from the file"));

    EXPECT_EQ(BodyOf(*Exchange(broker->Port(), "GET /pyrn/Fixed.jsp HTTP/1.0\n\n")), "StatusCode=404\r\n");
    EXPECT_EQ(*Exchange(broker->Port(), "GET /pyrn/Raw.jsp HTTP/1.0\n\n"), raw);
    EXPECT_EQ(BodyOf(*Exchange(broker->Port(), "GET /pyrn/Both.jsp HTTP/1.0\n\n")), "from the file");
    // Answer files are read for every request: a test can change or drop them at any time.
    broker->ClearAnswer("Both");
    EXPECT_EQ(BodyOf(*Exchange(broker->Port(), "GET /pyrn/Both.jsp HTTP/1.0\n\n")), "from the command line");
}

TEST(PyrnBroker, StoresUploadBodiesByteForByte) {
    auto broker = Broker::Start();
    ASSERT_TRUE(broker);
    std::string body = "--------------~!#~!#~!#~!#\r\nContent-Disposition: form-data\r\n\r\n";
    for (int i = 0; i < 300'000; ++i) body += static_cast<char>(i * 7);  // zero bytes and CR LF pairs too
    // The head ends with a line holding a single blank, and its Content-Length tells the broker
    // how many body bytes follow.
    const std::string head = "POST /pyrn/PostLog.jsp HTTP/1.1\nUser-Agent: CorvanePyrn/3.6.0\nHost: 127.0.0.1\n"
                             "Content-Length: " + std::to_string(body.size()) +
                             "\nContent-Type: multipart/form-data; boundary=------------~!#~!#~!#~!#\n"
                             "Connection: Keep-Alive\nCache-Control: no-cache\n \n\n";
    RawClient c(broker->Port());
    ASSERT_TRUE(c.Connected());
    // Head and the first body bytes in one piece, the rest in several.
    ASSERT_TRUE(c.Send(head + body.substr(0, 10)));
    // The body is 62 bytes of part header plus 300,000 bytes, so the 300,052 bytes after offset 10
    // go out in five sends.
    for (std::size_t pos = 10; pos < body.size(); pos += 65'536) ASSERT_TRUE(c.Send(body.substr(pos, 65'536)));
    const auto answer = c.ReadAll();
    ASSERT_TRUE(answer);
    EXPECT_EQ(BodyOf(*answer), kDefaultBody);

    const auto posts = broker->RequestsFor("PostLog");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].bodyBytes, static_cast<long long>(body.size()));
    EXPECT_TRUE(posts[0].bodyComplete);
    EXPECT_EQ(broker->Body(posts[0].number), body);
    EXPECT_EQ(broker->Head(posts[0].number), head);
}

TEST(PyrnBroker, ClosesOrHangsWhenTold) {
    auto broker = Broker::Start(peers::BrokerSetup().Answer("Gone=close"));
    ASSERT_TRUE(broker);
    // The answer text still ends with its line feed and is expected to mean hang.
    ASSERT_TRUE(broker->SetAnswer("Stuck", "hang\n"));

    // "close" makes the broker close without sending, so ReadAll gives an empty string, not
    // nullopt.
    EXPECT_EQ(Exchange(broker->Port(), "GET /pyrn/Gone.jsp HTTP/1.0\n\n"), "");

    RawClient stuck(broker->Port());
    ASSERT_TRUE(stuck.Send("GET /pyrn/Stuck.jsp?n=1 HTTP/1.0\n\n"));
    // Gone was request one, so waiting for two guarantees that Requests()[1] is the stuck one
    // before it is read.
    ASSERT_TRUE(broker->WaitForRequests(2));
    EXPECT_EQ(broker->Requests()[1].Param("n"), "1");
    EXPECT_FALSE(stuck.Readable(100));  // recorded, yet unanswered

    // SIGTERM ends the broker cleanly even with a connection that waits forever.
    broker->Proc().Stop(std::chrono::seconds(20));
    // A clean stop means a normal exit with status 0, not death by a signal.
    EXPECT_TRUE(WIFEXITED(broker->Proc().RawStatus()) && WEXITSTATUS(broker->Proc().RawStatus()) == 0)
        << broker->Proc().RawStatus();
    // Once the broker is gone, the waiting connection sees the close and reads nothing.
    EXPECT_EQ(stuck.ReadAll(), "");
}

TEST(PyrnBroker, ServesTlsWithTheTestPki) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto broker = Broker::Start(peers::BrokerSetup().Tls(*pki));
    ASSERT_TRUE(broker);
    ASSERT_GT(broker->TlsPort(), 0);
    const auto out = broker->Dir() / "curl.out";
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        // Both a name and an address must pass curl's check against the test CA, since a failed
        // check would give a nonzero exit.
        EXPECT_EQ(peers::RunCommand({"curl", "-sS", "--cacert", pki->Ca().string(), "-o", out.string(),
                                     "https://" + std::string(host) + ":" + std::to_string(broker->TlsPort()) +
                                         "/pyrn/CheckConnection.jsp?s=1"},
                                    broker->Dir() / "curl.log"),
                  0)
            << peers::ReadText(broker->Dir() / "curl.log");
        EXPECT_EQ(peers::ReadText(out), kDefaultBody);
    }
    const auto all = broker->Requests();
    // One recorded request per curl run.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].tls);
    EXPECT_EQ(all[0].Param("s"), "1");

    // A client that never starts its handshake does not keep the broker from a clean stop.
    RawClient silent(broker->TlsPort());
    ASSERT_TRUE(silent.Connected());
    broker->Proc().Stop(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(broker->Proc().RawStatus()) && WEXITSTATUS(broker->Proc().RawStatus()) == 0);
}

}  // namespace
