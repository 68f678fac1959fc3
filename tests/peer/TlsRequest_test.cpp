// ConnectRequest over TLS end to end: against openssl s_server and the broker simulator's TLS
// port with a test PKI, and with the TLS libraries missing while plain requests go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/Peers.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/TestEnv.h"

// Runs VqNetUtil::ConnectRequest over TLS and checks what it returns, what reaches the TextStream
// sink and which lines land in the debug log. The peers are an openssl s_server with the test PKI,
// the broker simulator's TLS port, and a scripted OpenSSL server that drops the connection
// mid-answer. The PKI is made once for the whole suite. Each test then gets a fresh work
// directory, SSL_CERT_FILE pointed at the PKI's CA, an empty SSL_CERT_DIR and a settings file at
// log level 4. The logger is released afterwards so that it is rebuilt from those settings.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// The broker test compares the request line it received against this exact path.
constexpr char kPage[] = "/pyrn/CheckConnection.jsp?probe=tls";
// Content type of every TLS 1.3 record after the handshake.
constexpr unsigned char kApplicationDataRecord = 0x17;

// Counts non-overlapping matches, because the search resumes past the end of each one; "aa" is
// found once in "aaa".
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class TlsRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pki = peers::TestPki::Make(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    // A failed assertion here skips the test body, so every test may dereference s_pki.
    void SetUp() override {
        ASSERT_NE(s_pki, nullptr) << "the test PKI could not be made (is openssl installed?)";
        Settings("");
    }
    // Releasing the logger closes its file, so the next test starts from its own work directory
    // and settings.
    void TearDown() override { VqLog::ReleaseInstance(); }

    // Everything logged; extra settings lines after the log level. The logger is made afresh.
    void Settings(const std::string& extra) {
        // The extra lines follow LogLevel, so they land in the same [Tembrix] section.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\n" + extra);
        // The next logging call builds a new logger that reads the file just written;
        // MissingTlsLibrariesFailOnlyTlsRequests depends on this when it changes the settings
        // after the broker has started.
        VqLog::ReleaseInstance();
    }
    std::string Log() const { return testenv::ReadFile(m_work.path() / VqLog::kDebugLogName); }

    // One GET with the short form; the answer lands in sink.
    int Get(const char* host, int port, bool tls, TextStream& sink) {
        // ConnectRequest takes a mutable char pointer, so the constant page is first copied into a
        // string whose buffer can be passed.
        std::string path = kPage;
        return m_net.ConnectRequest(host, static_cast<std::uint16_t>(port), path.data(), &sink, nullptr, tls, false,
                                    false, VqNetUtil::kModeNormal, false);
    }

    static std::unique_ptr<peers::TestPki> s_pki;
    testenv::ScopedWorkDir m_work;
    // Member initialisers run after SetUpTestSuite has run, so s_pki is already made; if it is
    // null, the empty value is harmless because SetUp's assertion fails the test.
    testenv::ScopedEnv m_trust{"SSL_CERT_FILE", s_pki ? s_pki->Ca().string() : std::string()};
    testenv::ScopedEnv m_noDir{"SSL_CERT_DIR", ""};
    // Declared after the environment guards, so it is built once SSL_CERT_FILE and SSL_CERT_DIR
    // are set and destroyed before they are restored.
    VqNetUtil m_net;
};

std::unique_ptr<peers::TestPki> TlsRequest::s_pki;

// The server side of one TLS connection (OpenSSL, the test PKI's "server" certificate) that
// sends answer and then drops the connection without a close_notify, as a network cut would.
class AbruptTlsAnswer {
public:
    // Server context holding the PKI's "server" certificate chain and key; every connection the
    // script accepts presents it.
    explicit AbruptTlsAnswer(const peers::TestPki& pki) : m_ctx(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_use_certificate_chain_file(m_ctx, pki.Cert("server").c_str());
        SSL_CTX_use_PrivateKey_file(m_ctx, pki.Key("server").c_str(), SSL_FILETYPE_PEM);
    }
    ~AbruptTlsAnswer() { SSL_CTX_free(m_ctx); }
    AbruptTlsAnswer(const AbruptTlsAnswer&) = delete;
    AbruptTlsAnswer& operator=(const AbruptTlsAnswer&) = delete;

    testpeer::ScriptedPeer::Script Script(std::string answer) const {
        // The lambda copies the raw context pointer, so this object must outlive every
        // ScriptedPeer running the script; the test declares it before its loop.
        return [ctx = m_ctx, answer](int fd, std::string&) {
            // The receive timeout lets SSL_accept and SSL_read give up if the client stalls,
            // instead of hanging the peer.
            const timeval guard{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            char request[1024];
            // The answer goes out only after the handshake and one read of the request have both
            // succeeded; a single SSL_read of at most 1024 bytes is taken as the whole request.
            if (SSL_accept(ssl) == 1 && SSL_read(ssl, request, sizeof request) > 0)
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            SSL_free(ssl);  // no SSL_shutdown: the connection just ends
        };
    }

private:
    SSL_CTX* m_ctx;
};

// With 5 announced and 5 sent, the answer is whole and the call returns 0. With no Content-Length,
// the end of the connection ends the body, so it also returns 0. With 50 announced but 5 sent, or
// with the header cut off, it returns -1.
TEST_F(TlsRequest, CloseWithoutNotifyEndsOnlyAWholeAnswer) {
    struct Case {
        const char* name;
        std::string answer;
        int result;
    } cases[] = {
        {"everything announced arrived", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0},
        {"nothing announced", "HTTP/1.0 200 OK\r\n\r\nhello", 0},
        {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhello", -1},
        {"head cut short", "HTTP/1.0 200 OK\r\nContent-Le", -1},
    };
    const AbruptTlsAnswer tls(*s_pki);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new peer on its own port.
        testpeer::ScriptedPeer server(tls.Script(c.answer));
        TextStream sink;
        EXPECT_EQ(Get("localhost", server.Port(), true, sink), c.result) << Log();
        if (c.result == 0) {
            EXPECT_STREQ(sink.Text(), "hello");
        }
    }
    // Checked once after the loop because the log collects every case's lines.
    EXPECT_NE(Log().find("ConnectRequest(): TLS answer cut short, less arrived than it announced"), std::string::npos);
}

TEST_F(TlsRequest, AnswerOfATlsServerReachesTheSinkWithoutItsHeader) {
    auto server = peers::StartSServer(*s_pki);
    ASSERT_TRUE(server);
    // The default server certificate has to verify both by host name and by IP literal.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TextStream sink;
        EXPECT_EQ(Get(host, server->Port(), true, sink), 0) << Log();
        ASSERT_NE(sink.Text(), nullptr);
        const std::string answer = sink.Text();
        EXPECT_TRUE(answer.starts_with("<HTML>")) << answer;  // s_server -www's status page
        EXPECT_NE(answer.find("TLSv1.3"), std::string::npos) << answer;
    }
    const std::string log = Log();
    // Each of the two requests logs its start, its completed handshake and its cleanup exactly
    // once.
    EXPECT_EQ(Count(log, "ConnectRequest using SSL\r\n"), 2u) << log;
    EXPECT_EQ(Count(log, "ConnectRequest--pfnSSL_connect Done\r\n"), 2u) << log;
    EXPECT_EQ(Count(log, "ConnectRequest --- SSL Cleanup\r\n"), 2u) << log;
    EXPECT_EQ(log.find("fail"), std::string::npos) << log;
}

TEST_F(TlsRequest, BrokerReceivesAnHttp10GetOverTls) {
    peers::BrokerSetup setup;
    setup.pki = s_pki.get();
    auto broker = peers::Broker::Start(setup);
    ASSERT_TRUE(broker);
    TextStream sink;
    EXPECT_EQ(Get("localhost", broker->TlsPort(), true, sink), 0) << Log();
    ASSERT_NE(sink.Text(), nullptr);
    EXPECT_NE(std::string(sink.Text()).find("StatusCode="), std::string::npos) << sink.Text();

    ASSERT_TRUE(broker->WaitForRequests(1));
    const auto requests = broker->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].line, std::string("GET ") + kPage + " HTTP/1.0");
}

TEST_F(TlsRequest, KeepOpenHandsTheSocketOverAfterTheTlsWrite) {
    auto server = peers::StartSServer(*s_pki);
    ASSERT_TRUE(server);
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socket_t s = fd.Get();
    std::string path = "/";
    // The unconnected socket passed through s is the one the request connects on; the recv on fd
    // below reads the server's records from it.
    EXPECT_EQ(m_net.ConnectRequest("localhost", static_cast<std::uint16_t>(server->Port()), path.data(), nullptr,
                                   nullptr, true, false, false, VqNetUtil::kModeNormal, false, &s, true),
              0)
        << Log();
    // The socket is the caller's, open, and carries the server's TLS records answering the
    // request: the TLS objects went, the connection did not.
    ASSERT_NE(::fcntl(fd.Get(), F_GETFD), -1);
    const timeval guard{30, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    unsigned char record = 0;
    // The answer was never read, so the first byte waiting is a TLS record header's content type.
    ASSERT_EQ(::recv(fd.Get(), &record, 1, 0), 1);
    EXPECT_EQ(record, kApplicationDataRecord);
    // Keeping the socket open skips the logged cleanup entirely.
    EXPECT_EQ(Log().find("ConnectRequest --- SSL Cleanup"), std::string::npos);
}

TEST_F(TlsRequest, CertificateForAnotherNameFailsTheRequest) {
    auto server = peers::StartSServer(*s_pki, "ip-only");
    ASSERT_TRUE(server);
    TextStream sink;
    // Verification fails on the "ip-only" certificate, so the call returns -1 and the sink stays
    // empty.
    EXPECT_EQ(Get("localhost", server->Port(), true, sink), -1);
    EXPECT_EQ(sink.Text(), nullptr);
    const std::string log = Log();
    EXPECT_NE(log.find("ConnectRequest() SSL_connect fail\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("hostname mismatch"), std::string::npos) << log;
    // The failure happens before any request is written.
    EXPECT_EQ(log.find("ConnectRequest-- Calling  pfnSSL_write"), std::string::npos) << log;
}

TEST_F(TlsRequest, MissingTlsLibrariesFailOnlyTlsRequests) {
    peers::BrokerSetup setup;
    setup.pki = s_pki.get();
    auto broker = peers::Broker::Start(setup);
    ASSERT_TRUE(broker);
    // Settings are applied after the broker has started; the rebuilt logger reads a library name
    // that cannot be loaded.
    Settings("SslLibrary=libssl-vq-missing.so.3\n");

    TextStream tlsSink;
    EXPECT_EQ(Get("localhost", broker->TlsPort(), true, tlsSink), -1);
    TextStream plainSink;
    EXPECT_EQ(Get("127.0.0.1", broker->Port(), false, plainSink), 0) << Log();
    ASSERT_NE(plainSink.Text(), nullptr);
    EXPECT_NE(std::string(plainSink.Text()).find("StatusCode="), std::string::npos);

    const std::string log = Log();
    EXPECT_EQ(Count(log, "Unable to load dll\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, "Error returned by LoadLibrary: libssl-vq-missing.so.3"), 1u) << log;
    // The single TLS request logs its context failure twice.
    EXPECT_EQ(Count(log, "ConnectRequest() SSL context fail\r\n"), 2u) << log;
    // The TLS request never got as far as connecting.
    ASSERT_TRUE(broker->WaitForRequests(1));
    const auto requests = broker->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The broker's only request is the plain one, so the TLS request never reached it.
    EXPECT_FALSE(requests[0].tls);
}

}  // namespace
