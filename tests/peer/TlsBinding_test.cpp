// The TLS binding against a real openssl s_server with a test PKI: verified connections carry
// the request and answer; wrong names, untrusted chains and old protocol versions are refused;
// missing libraries fail the preparation with their log lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/TlsBinding.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/Peers.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRequest = "GET / HTTP/1.0\r\n\r\n";
// Only a guard against a broken test hanging forever; nothing here is timed.
constexpr timeval kSocketGuard{30, 0};

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

platform::UniqueFd Connect(int port, bool nonBlocking = false) {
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

struct Answer {
    int last = 0;  // the read result that ended it
    std::string text;
};

// One request through an opened binding, read to its end like ConnectRequest does.
Answer Exchange(TlsBinding& tls) {
    Answer answer;
    if (tls.Write(kRequest.data(), static_cast<int>(kRequest.size())) != static_cast<int>(kRequest.size())) {
        answer.last = -2;
        return answer;
    }
    std::vector<char> buffer(VqNetUtil::kBufferSize);
    while ((answer.last = tls.Read(buffer.data(), static_cast<int>(buffer.size()))) > 0)
        answer.text.append(buffer.data(), static_cast<std::size_t>(answer.last));
    return answer;
}

// A whole request as one TLS call makes it: prepare, open, exchange, release.
Answer Request(int port, const char* host) {
    platform::UniqueFd fd = Connect(port);
    TlsBinding tls;
    if (!fd || !tls.Prepare() || !tls.Open(fd.Get(), host)) return {-3, {}};
    return Exchange(tls);
}

class TlsBindingPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = peers::TestPki::Make();
        if (!s_pki) return;
        // CN names the host but the only SAN is the address: a name check that fell back to
        // the common name would accept it.
        const fs::path dir = s_pki->Dir();
        const fs::path log = dir / "cn-localhost.log";
        peers::WriteText(dir / "cn-localhost.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        const bool made =
            peers::RunCommand({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-keyout", s_pki->Key("cn-localhost").string(), "-out",
                               (dir / "cn-localhost.csr").string(), "-subj", "/CN=localhost"},
                              log) == 0 &&
            peers::RunCommand({"openssl", "x509", "-req", "-in", (dir / "cn-localhost.csr").string(), "-CA",
                               s_pki->Ca().string(), "-CAkey", s_pki->Key("ca").string(), "-CAcreateserial", "-out",
                               s_pki->Cert("cn-localhost").string(), "-days", "30", "-extfile",
                               (dir / "cn-localhost.ext").string()},
                              log) == 0;
        if (!made) s_pki.reset();
    }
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

std::unique_ptr<peers::TestPki> TlsBindingPeer::s_pki;

TEST_F(TlsBindingPeer, AnswerArrivesOverTheVerifiedConnection) {
    // The default certificate is right only for the address; the one for "localhost" is
    // chosen by the server name indication, so a name request succeeds only when it is sent.
    auto server = peers::StartSServer(*s_pki, "ip-only",
                                      {"-servername", "localhost", "-cert2", s_pki->Cert("server").string(), "-key2",
                                       s_pki->Key("server").string(), "-www"});
    ASSERT_TRUE(server);
    const int port = server->Port();

    TlsBinding tls;  // one object, prepared and released per request
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        platform::UniqueFd fd = Connect(port);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(tls.Prepare());
        ASSERT_TRUE(tls.Open(fd.Get(), host)) << Log();
        const Answer answer = Exchange(tls);
        EXPECT_EQ(answer.last, 0) << Log();
        EXPECT_TRUE(answer.text.starts_with("HTTP/1.0 200 ok\r\n")) << answer.text;
        EXPECT_NE(answer.text.find("TLSv1.3"), std::string::npos) << answer.text;
        tls.Release();
        // The socket is the caller's: still open after the release.
        EXPECT_NE(::fcntl(fd.Get(), F_GETFD), -1);
    }

    const std::string log = Log();
    EXPECT_EQ(Count(log, "ConnectRequest--pfnSSL_set_fd Done\r\n"), 2u) << log;
    EXPECT_EQ(Count(log, "ConnectRequest--- ssl rwstate = 1\r\n"), 2u) << log;  // SSL_NOTHING
    EXPECT_EQ(Count(log, "ConnectRequest--pfnSSL_connect Done\r\n"), 2u) << log;
    EXPECT_EQ(log.find("fail"), std::string::npos) << log;
    EXPECT_EQ(log.find("ssl-s3 is null"), std::string::npos) << log;
}

TEST_F(TlsBindingPeer, HandshakesThatMustNotSucceedAreRefused) {
    struct Case {
        const char* what;
        const char* cert;
        const char* host;
        std::vector<std::string> options;
        bool trustTestCa;
        const char* reason;
    };
    const Case cases[] = {
        {"name-only certificate for an address", "dns-only", "127.0.0.1", {}, true, "IP address mismatch"},
        {"address-only certificate for a name", "ip-only", "localhost", {}, true, "hostname mismatch"},
        {"name only in the common name", "cn-localhost", "localhost", {}, true, "hostname mismatch"},
        {"chain from an unknown CA", "untrusted", "localhost", {}, true, "unable to get local issuer certificate"},
        {"test CA not among the system roots", "server", "localhost", {}, false,
         "unable to get local issuer certificate"},
        {"TLS 1.0 only", "server", "localhost", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, true,
         "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<testenv::ScopedEnv> systemRoots;
        if (!c.trustTestCa) systemRoots.emplace("SSL_CERT_FILE", "");
        auto server = peers::StartSServer(*s_pki, c.cert, c.options);
        ASSERT_TRUE(server);
        const int port = server->Port();
        const std::size_t before = Log().size();

        platform::UniqueFd fd = Connect(port);
        ASSERT_TRUE(fd);
        TlsBinding tls;
        ASSERT_TRUE(tls.Prepare());
        EXPECT_FALSE(tls.Open(fd.Get(), c.host));
        EXPECT_EQ(tls.Write(kRequest.data(), static_cast<int>(kRequest.size())), -1);

        const std::string log = Log().substr(before);
        EXPECT_NE(log.find("ConnectRequest--pfnSSL_connect Done\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("ConnectRequest() SSL_connect fail\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("ConnectRequest() SSL_connect establisment fail\r\n"), std::string::npos) << log;
        EXPECT_EQ(Count(log, "SSL_write error:error:"), 1u) << log;  // the loop ends after one round
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

TEST_F(TlsBindingPeer, MissingLibrariesFailThePreparation) {
    struct Case {
        const char* what;
        const char* settings;
        std::size_t missing;
    };
    const Case cases[] = {
        {"TLS library", "SslLibrary=libssl-vq-missing.so.3\n", 1},
        {"crypto library", "CryptoLibrary=libcrypto-vq-missing.so.3\n", 1},
        {"both", "SslLibrary=libssl-vq-missing.so.3\nCryptoLibrary=libcrypto-vq-missing.so.3\n", 2},
        {"a library without the TLS functions", "SslLibrary=libcrypto.so.3\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::WriteFile("qix.ini", std::string("[Tembrix]\nLogLevel=4\n") + c.settings);
        const std::size_t before = Log().size();

        TlsBinding tls;
        EXPECT_FALSE(tls.Prepare());
        // Nothing after a failed preparation reaches a library.
        EXPECT_FALSE(tls.Open(-1, "localhost"));
        std::array<char, 16> buffer{};
        EXPECT_EQ(tls.Write("x", 1), -1);
        EXPECT_EQ(tls.Read(buffer.data(), static_cast<int>(buffer.size())), -1);
        tls.Release();

        const std::string log = Log().substr(before);
        EXPECT_EQ(Count(log, "Unable to load dll\r\n"), c.missing) << log;
        EXPECT_EQ(Count(log, "Error returned by LoadLibrary: lib"), c.missing) << log;
        EXPECT_EQ(Count(log, "cannot open shared object file"), c.missing) << log;
        EXPECT_EQ(Count(log, "ConnectRequest() SSL context fail\r\n"), 2u) << log;  // at levels 3 and 1
    }
}

TEST_F(TlsBindingPeer, UnreadableTrustFileFailsThePreparation) {
    // Without its roots no chain could be checked: no context rather than one that trusts nothing.
    testenv::ScopedEnv missing("SSL_CERT_FILE", (m_work.path() / "no-such-ca.pem").string());
    TlsBinding tls;
    EXPECT_FALSE(tls.Prepare());
    const std::string log = Log();
    EXPECT_EQ(Count(log, "ConnectRequest() SSL context fail\r\n"), 2u) << log;
    EXPECT_EQ(log.find("Unable to load dll"), std::string::npos) << log;
}

TEST_F(TlsBindingPeer, WriteOnAClosedSocketGivesAnErrorNotASignal) {
    auto server = peers::StartSServer(*s_pki, "server", {"-www"});
    ASSERT_TRUE(server);
    const int port = server->Port();
    platform::UniqueFd fd = Connect(port);
    ASSERT_TRUE(fd);
    TlsBinding tls;
    ASSERT_TRUE(tls.Prepare());
    ASSERT_TRUE(tls.Open(fd.Get(), "localhost")) << Log();
    // The library writes with write(): on a socket that can no longer send, that raises
    // SIGPIPE, which would end this program.
    ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
    EXPECT_EQ(tls.Write(kRequest.data(), static_cast<int>(kRequest.size())), -1);
    EXPECT_NE(Log().find("SSL_write error:"), std::string::npos);

    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(::sigismember(&mask, SIGPIPE), 0) << "the thread's mask is restored";
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

TEST_F(TlsBindingPeer, ServerGoneWithoutCloseNotifyEndsTheAnswer) {
    // An answer delimited by the end of the connection (HTTP/1.0) from a server that does not
    // say goodbye in TLS: the end of the answer, as over a plain socket. s_server -rev sends
    // a line back reversed; once it has, it has read everything, so stopping it closes the
    // connection cleanly (no reset) but without a close_notify.
    auto server = peers::StartSServer(*s_pki, "server", {"-rev"});
    ASSERT_TRUE(server);
    const int port = server->Port();
    platform::UniqueFd fd = Connect(port);
    ASSERT_TRUE(fd);
    TlsBinding tls;
    ASSERT_TRUE(tls.Prepare());
    ASSERT_TRUE(tls.Open(fd.Get(), "localhost")) << Log();
    constexpr std::string_view kLine = "vq-marker\n";
    ASSERT_EQ(tls.Write(kLine.data(), static_cast<int>(kLine.size())), static_cast<int>(kLine.size()));
    std::string received;
    std::array<char, 4096> buffer{};
    while (received.find("rekram-qv") == std::string::npos) {
        const int n = tls.Read(buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(n, 0) << received << Log();
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    server->Proc().Stop();
    EXPECT_EQ(tls.Read(buffer.data(), static_cast<int>(buffer.size())), 0) << Log();
}

TEST_F(TlsBindingPeer, ServerThatNeverAnswersEndsByTheRequestDeadline) {
    // A listener that never accepts: the kernel completes the TCP handshake, nobody speaks TLS.
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&a), &len), 0);

    platform::UniqueFd fd = Connect(ntohs(a.sin_port));
    ASSERT_TRUE(fd);
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=1\n");
    RequestDeadline deadline;
    TlsBinding tls;
    ASSERT_TRUE(tls.Prepare());
    EXPECT_FALSE(tls.Open(fd.Get(), "localhost"));
    EXPECT_NE(Log().find("ConnectRequest() SSL_connect fail\r\n"), std::string::npos);
}

TEST_F(TlsBindingPeer, RequestsOnTwoThreadsShareNothing) {
    auto server = peers::StartSServer(*s_pki, "server", {"-www"});
    ASSERT_TRUE(server);
    const int port = server->Port();
    // s_server takes one connection at a time: the second waits in its backlog.
    Answer answers[2];
    std::thread other([&] { answers[1] = Request(port, "localhost"); });
    answers[0] = Request(port, "127.0.0.1");
    other.join();
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.last, 0) << Log();
        EXPECT_TRUE(answer.text.starts_with("HTTP/1.0 200 ok\r\n")) << answer.text;
    }
}

// The handshake runs non-blocking with the roots loaded while the server answers: the socket
// goes back to its own mode whatever the outcome, and roots that turn out unusable only once
// they are read fail the request as a missing context does.
TEST_F(TlsBindingPeer, SocketKeepsItsOwnModeWhateverTheOutcome) {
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

TEST_F(TlsBindingPeer, RootsUnusableOnceReadFailTheRequestAsAMissingContext) {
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
