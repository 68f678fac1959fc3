// The peer starters themselves: each third-party peer comes up on its own port, carries a
// request to the broker simulator (checked with curl), and is gone after its handle.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using peers::Credentials;

// curl's exit code for one request to url with the extra options (proxy, CA).
int Curl(const peers::fs::path& dir, std::vector<std::string> options, const std::string& url) {
    // -sS hides the progress meter but still prints errors, --max-time 20 keeps a hung peer from
    // hanging the test, and -o keeps the body in the given folder, where the nginx test reads it
    // back as curl.out.
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "-o", (dir / "curl.out").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    // curl's messages land in curl.log beside it, which the failing expectations print.
    return peers::RunCommand(argv, dir / "curl.log");
}

struct ProxyCase {
    const char* name;
    std::function<std::unique_ptr<peers::Peer>()> start;
    std::function<std::vector<std::string>(int port)> options;  // curl options that use it
    // When non-zero, the case reruns curl with -f and without the credential pair and expects this
    // exit: 22 is curl's code for an HTTP error status under -f, and 97 its code for a failed
    // proxy handshake.
    int refusedExit;  // curl's exit without credentials (0: none needed)
};

TEST(Peers, ProxiesCarryRequestsToTheBroker) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    // Each case appends its name after via=, so the broker's last request shows which proxy
    // carried it.
    const std::string url = "http://127.0.0.1:" + std::to_string(broker->Port()) + "/pyrn/CheckConnection.jsp?via=";
    const std::string creds = "alice:s3cret";
    const ProxyCase cases[] = {
        {"squid", [] { return peers::StartSquid(); },
         [](int p) { return std::vector<std::string>{"-x", "http://127.0.0.1:" + std::to_string(p)}; }, 0},
        {"squid-auth", [] { return peers::StartSquid(Credentials{}); },
         [&](int p) { return std::vector<std::string>{"-x", "http://127.0.0.1:" + std::to_string(p), "-U", creds}; },
         22},
        {"microsocks", [] { return peers::StartMicrosocks(); },
         [](int p) { return std::vector<std::string>{"--socks5", "127.0.0.1:" + std::to_string(p)}; }, 0},
        {"microsocks-auth", [] { return peers::StartMicrosocks(Credentials{}); },
         [&](int p) {
             return std::vector<std::string>{"--socks5", "127.0.0.1:" + std::to_string(p), "--proxy-user", creds};
         },
         97},
        {"dante", [] { return peers::StartDante(); },
         [](int p) { return std::vector<std::string>{"--socks5", "127.0.0.1:" + std::to_string(p)}; }, 0},
        {"dante-auth", [] { return peers::StartDante(Credentials{}); },
         [&](int p) {
             return std::vector<std::string>{"--socks5", "127.0.0.1:" + std::to_string(p), "--proxy-user", creds};
         },
         97},
        {"tinyproxy-auth", [] { return peers::StartTinyproxy(Credentials{}); },
         [&](int p) { return std::vector<std::string>{"-x", "http://127.0.0.1:" + std::to_string(p), "-U", creds}; },
         22},
    };
    // The broker lives across all cases, so its request count grows by one per case; the refused
    // requests never reach it, which keeps the count in step.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = -1;
        {
            auto peer = c.start();
            ASSERT_TRUE(peer);
            pid = peer->Pid();
            auto options = c.options(peer->Port());
            EXPECT_EQ(Curl(peer->Dir(), options, url + c.name), 0) << peers::ReadText(peer->Dir() / "curl.log");
            ASSERT_TRUE(broker->WaitForRequests(++seen));
            EXPECT_EQ(broker->Requests().back().Param("via"), c.name);
            if (c.refusedExit) {
                // Every case with credentials lists them last, as a flag and its value, e.g.
                // {"-x", proxy, "-U", creds}; dropping two leaves the proxy flag and address in
                // options[0] and options[1].
                options.erase(options.end() - 2, options.end());  // the same without credentials
                EXPECT_EQ(Curl(peer->Dir(), {"-f", options[0], options[1]}, url), c.refusedExit);
            }
        }
        // kill with signal 0 only probes the pid and still succeeds for a zombie, so a failure
        // here shows the process was also reaped.
        EXPECT_NE(::kill(pid, 0), 0) << "stopped and reaped with its handle";
    }
}

TEST(Peers, SServerUsesTheTestPki) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto server = peers::StartSServer(*pki);
    ASSERT_TRUE(server);
    const std::string port = std::to_string(server->Port());
    // --cacert makes curl trust the test CA; a verified handshake and an answer give exit 0.
    EXPECT_EQ(Curl(server->Dir(), {"--cacert", pki->Ca().string()}, "https://localhost:" + port + "/"), 0);
    // Certificates made to fail: the wrong name, and a chain the client does not trust.
    auto wrongName = peers::StartSServer(*pki, "ip-only");
    ASSERT_TRUE(wrongName);
    // Exit 60 is curl's failure to verify the server certificate; curl's files go to the first
    // server's folder, since only the port differs.
    EXPECT_EQ(Curl(server->Dir(), {"--cacert", pki->Ca().string()},
                   "https://localhost:" + std::to_string(wrongName->Port()) + "/"),
              60);
    auto untrusted = peers::StartSServer(*pki, "untrusted");
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(Curl(server->Dir(), {"--cacert", pki->Ca().string()},
                   "https://localhost:" + std::to_string(untrusted->Port()) + "/"),
              60);
}

TEST(Peers, NginxServesTlsWithTheTestPki) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto nginx = peers::StartNginxTls(*pki);
    ASSERT_TRUE(nginx) << "see the peer's folder";
    EXPECT_EQ(Curl(nginx->Dir(), {"--cacert", pki->Ca().string()}, "https://localhost:" + std::to_string(nginx->Port()) + "/"),
              0)
        << peers::ReadText(nginx->Dir() / "curl.log");
    // curl -o wrote the body to curl.out in the same folder, so this compares nginx's index page
    // byte for byte.
    EXPECT_EQ(peers::ReadText(nginx->Dir() / "curl.out"), "hello from nginx\n");
}

TEST(Peers, ClashOnThePortIsNotMistakenForReadiness) {
    auto first = peers::StartMicrosocks();
    ASSERT_TRUE(first);
    // A second microsocks on the same port exits at once; its pid never listens there.
    auto second = peers::Process::Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(first->Port())},
                                        first->Dir() / "second.log");
    ASSERT_TRUE(second);
    // WaitListening asks whether this very pid listens on the port, so the first microsocks
    // holding it does not count as the second's readiness.
    EXPECT_FALSE(second->WaitListening(first->Port()));
    // The failed start must leave the first peer running.
    EXPECT_TRUE(first->Proc().Alive());
}

}  // namespace
