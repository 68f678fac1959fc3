// The handshake runs non-blocking with the roots loaded while the server answers: the socket
// goes back to its own mode whatever the outcome, and roots that turn out unusable only once
// they are read fail the request as a missing context does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "runtime/net/TlsBinding.h"
#include "tests/peer/Peers.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;

// Only a guard against a broken test hanging forever; nothing here is timed.
constexpr timeval kSocketGuard{30, 0};

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

platform::UniqueFd Connect(int port, bool nonBlocking) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &kSocketGuard, sizeof kSocketGuard);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &kSocketGuard, sizeof kSocketGuard);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    if (nonBlocking) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

bool IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

class TlsHandshake : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pki = peers::TestPki::Make(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    void SetUp() override {
        ASSERT_NE(s_pki, nullptr) << "the test PKI could not be made (is openssl installed?)";
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\n");
        VqLog::ReleaseInstance();
    }
    void TearDown() override { VqLog::ReleaseInstance(); }

    std::string Log() const { return testenv::ReadFile(m_work.path() / VqLog::kDebugLogName); }

    static std::unique_ptr<peers::TestPki> s_pki;
    testenv::ScopedWorkDir m_work;
    testenv::ScopedEnv m_trust{"SSL_CERT_FILE", s_pki ? s_pki->Ca().string() : std::string()};
    testenv::ScopedEnv m_noDir{"SSL_CERT_DIR", ""};
};

std::unique_ptr<peers::TestPki> TlsHandshake::s_pki;

TEST_F(TlsHandshake, SocketKeepsItsOwnModeWhateverTheOutcome) {
    auto server = peers::StartSServer(*s_pki, "dns-only", {"-www"});
    ASSERT_TRUE(server);
    struct Case {
        const char* host;
        bool nonBlocking;
        bool opens;
    };
    const Case cases[] = {
        {"localhost", false, true},   // the usual request: reads and writes block afterwards
        {"127.0.0.1", false, false},  // certificate without the address: refused
        {"localhost", true, true},    // a caller's non-blocking socket stays so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.nonBlocking ? " non-blocking" : " blocking"));
        platform::UniqueFd fd = Connect(server->Port(), c.nonBlocking);
        ASSERT_TRUE(fd);
        TlsBinding tls;
        ASSERT_TRUE(tls.Prepare());
        EXPECT_EQ(tls.Open(fd.Get(), c.host), c.opens) << Log();
        EXPECT_EQ(IsNonBlocking(fd.Get()), c.nonBlocking);
    }
}

TEST_F(TlsHandshake, RootsUnusableOnceReadFailTheRequestAsAMissingContext) {
    // Readable when the request starts, but no certificate in it.
    const fs::path notPem = m_work.path() / "not-a-ca.pem";
    testenv::WriteFile(notPem, "no certificate here\n");
    testenv::ScopedEnv trust("SSL_CERT_FILE", notPem.string());
    auto server = peers::StartSServer(*s_pki, "server", {"-www"});
    ASSERT_TRUE(server);
    platform::UniqueFd fd = Connect(server->Port(), false);
    ASSERT_TRUE(fd);
    TlsBinding tls;
    ASSERT_TRUE(tls.Prepare());
    EXPECT_FALSE(tls.Open(fd.Get(), "localhost"));
    EXPECT_FALSE(IsNonBlocking(fd.Get()));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "ConnectRequest() SSL context fail\r\n"), 2u) << log;  // at levels 3 and 1
    EXPECT_EQ(log.find("ConnectRequest--pfnSSL_connect Done"), std::string::npos) << log;
}

}  // namespace
