// Broker requests end to end against the broker simulator: GetUrlData and its answers,
// refusals, a broker that closes or never answers, uploads and the log bundle, TLS, and what
// a detail log keeps of secrets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tagREQUEST.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/UploadBody.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/Peers.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/TestEnv.h"

// Drives VqNetUtil requests against a broker simulator that each test starts for itself. The tests
// check both the client's return codes and parsed VqJspResponse and what the simulator recorded of
// each request. Configure writes qix.ini into the NetworkWorkDir, releases the VqLog instance and
// installs a new VqDevice as the current device. Upload fills a tagREQUEST whose upload path names
// the file to send and posts to PostLog.jsp with kPreamble in the query. Assertions then read the
// simulator's request list, headers and bodies, and the debug log the work directory collects.
VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Multipart preamble placed after "?" in the upload path. The tests expect it at the start of the
// uploaded body, so every expected body is kPreamble followed by the file's bytes, and its length
// counts toward Content-Length.
constexpr char kPreamble[] =
    "--------------~!#~!#~!#~!#\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

class BrokerRequestTest : public ::testing::Test {
protected:
    // Each test gets a fresh NetworkWorkDir, and the browser user agent is switched off before any
    // test body runs.
    void SetUp() override {
        m_work.emplace();
        SetBrowserUserAgent(false);
    }
    // Resets the device before the work directory, the reverse of the order in which SetUp and
    // Configure made them.
    void TearDown() override {
        m_device.reset();
        m_work.reset();
    }
    // Settings, an optional browser proxy list, then the device that requests use.
    void Configure(const std::string& extra = "", const std::string& proxyList = "") {
        // The extra lines are appended to the same [Tembrix] section after the defaults, as
        // AnswersRefusalsAndSilence does with NetTimeout=1.
        testenv::WriteFile(m_work->path() / "qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=5\n" + extra);
        if (!proxyList.empty()) m_work->WriteProxyList(proxyList);
        // The log instance is released and the old device destroyed before the new one is made, so
        // a second Configure in one test builds both after qix.ini was rewritten.
        VqLog::ReleaseInstance();
        m_device.reset();
        m_device = std::make_unique<VqDevice>();
        // m_device owns the device; the current device is a raw pointer to it, replaced on each
        // Configure.
        SetCurrentDevice(m_device.get());
    }
    std::string Log() { return m_work->Log(); }
    // Returns ConnectRequest's result. The name is copied into a local string because
    // m_pszUploadPath takes a non-const char*, and that string must outlive the call. The sink
    // takes the answer but is not read.
    int Upload(int port, const char* uploadName) {
        tagREQUEST request{};
        std::string name = uploadName;
        request.m_pszUploadPath = name.data();
        // UploadsFilesByteForByte expects the recorded target to be just /pyrn/PostLog.jsp, with
        // this preamble moved from the query into the body.
        std::string path = std::string("/pyrn/PostLog.jsp?") + kPreamble;
        TextStream sink;
        return m_net.ConnectRequest("127.0.0.1", static_cast<std::uint16_t>(port), path.data(), &sink, &request, false,
                                    false, false, VqNetUtil::kModeNormal, true);
    }

    // Held in an optional so that SetUp and TearDown decide when the directory is made and
    // removed.
    std::optional<testenv::NetworkWorkDir> m_work;
    std::unique_ptr<VqDevice> m_device;
    VqNetUtil m_net;
};

TEST_F(BrokerRequestTest, GetUrlDataParsesTheBrokersAnswer) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    Configure();
    VqJspResponse response;
    EXPECT_EQ(m_net.GetUrlData("127.0.0.1", broker->Port(), "/pyrn/ProxyList.jsp?deviceUID=7", &response, false), 0);
    EXPECT_TRUE(response.IsStatusOK());
    // The simulator's ProxyList answer lists zero proxies; the empty list comes back as an empty
    // detail, which STREQ tells apart from null.
    EXPECT_STREQ(response.GetDetails("numkxproxies"), "0");
    EXPECT_STREQ(response.GetDetails("kxproxies"), "");

    const auto requests = broker->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole head as the simulator recorded it: the HTTP/1.0 request line, the User-Agent line,
    // and a line holding a single space before the final blank line.
    EXPECT_EQ(broker->Head(requests[0].number),
              "GET /pyrn/ProxyList.jsp?deviceUID=7 HTTP/1.0\nUser-Agent: CorvanePyrn/3.6.0\n \n\n");
    // The broker names itself "Resin": no proxy is taken from its answer.
    EXPECT_STREQ(m_device->GetProxyID(), "");
}

TEST_F(BrokerRequestTest, AnswersRefusalsAndSilence) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    // NetTimeout=1 bounds the wait in the hang case.
    Configure("NetTimeout=1\n");
    // result is GetUrlData's return: 0 for a parsed StatusCode answer, 205 for a body without one
    // or a closed connection, and -1 for a non-200 HTTP head or a broker that never answers.
    struct Case {
        const char* answer;
        int result;
        const char* status;      // parsed status, when the answer was one
        const char* lastStatus;  // status line of the answer read
    } cases[] = {
        {"StatusCode=404\r\n", 0, "404", "HTTP/1.1 200 OK"},
        {"<html><body>Not here</body></html>", 205, nullptr, "HTTP/1.1 200 OK"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", -1, nullptr,
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"HTTP/1.0 403 Forbidden\r\nServer: squid\r\n\r\nHTTP/1.1 403", -1, nullptr, "HTTP/1.0 403 Forbidden"},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", -1, nullptr, "HTTP/1.1 502 Bad Gateway"},
        {"close", 205, nullptr, nullptr},
        {"hang", -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // SetAnswer changes what Check.jsp returns for the next request; "close" and "hang" stand
        // for a broker that closes the connection or stays silent.
        ASSERT_TRUE(broker->SetAnswer("Check", c.answer));
        // A new VqNetUtil for each case, so that GetLastStatus reflects only this request; the
        // close and hang cases expect it to be null.
        VqNetUtil net;
        VqJspResponse response;
        EXPECT_EQ(net.GetUrlData("127.0.0.1", broker->Port(), "/pyrn/Check.jsp", &response, false), c.result);
        if (c.status) {
            EXPECT_STREQ(response.GetStatusCode(), c.status);
        } else {
            EXPECT_EQ(response.GetStatusCode(), nullptr);
        }
        if (c.lastStatus) {
            EXPECT_STREQ(net.GetLastStatus(), c.lastStatus);
        } else {
            EXPECT_EQ(net.GetLastStatus(), nullptr);
        }
    }
    // Checked after the loop: the 407 answer leaves the device marking proxy credentials as
    // needed.
    EXPECT_TRUE(m_device->IsProxyCredsNeeded());
}

TEST_F(BrokerRequestTest, UploadsFilesByteForByte) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    Configure();
    std::string crlf;
    for (int i = 0; i < 100; ++i) crlf += "line " + std::to_string(i) + "\r\n";
    std::string large;
    // The value i*13 is truncated to char, so it covers every byte value, including NUL, CR and
    // LF; for example, i=20 gives 260, which is stored as 4.
    for (int i = 0; i < 200'000; ++i) large += static_cast<char>(i * 13);
    // The file is written with a space in its name, but its case below names it report%20file.txt,
    // so the upload path is expected to be decoded before the file is opened.
    testenv::WriteFile("report file.txt", crlf);
    testenv::WriteFile("large.bin", large);
    const std::pair<const char*, std::string> cases[] = {
        {"report%20file.txt", crlf}, {"large.bin", large}, {"missing.txt", ""}};
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Upload(broker->Port(), name), 0);
        // RequestsFor returns every PostLog seen so far, so the last one is the request this case
        // made.
        const auto posts = broker->RequestsFor("PostLog");
        ASSERT_FALSE(posts.empty());
        const auto& r = posts.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/pyrn/PostLog.jsp");
        const std::string expected = kPreamble + content;
        // The announced length, the counted body and the stored body must all equal kPreamble plus
        // the content; a body longer or shorter than announced fails here.
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(r.bodyBytes, static_cast<long long>(expected.size()));
        EXPECT_TRUE(r.bodyComplete);
        EXPECT_EQ(broker->Body(r.number), expected);
    }
}

TEST_F(BrokerRequestTest, LogBundleNeverExceedsItsAnnouncedLength) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    Configure();
    testenv::WriteFile("plovant.log", "plovant\r\n");
    testenv::WriteFile("VqDebuglog.bak", std::string(70'000, 'b'));
    // Read before the upload, so the expected start of the body is qix.ini as Configure wrote it.
    const std::string settings = testenv::ReadFile("qix.ini");
    // The debug log grows while the request is made: the body is cut at the announced length.
    EXPECT_EQ(Upload(broker->Port(), kLogBundleName), 0);
    const auto posts = broker->RequestsFor("PostLog");
    ASSERT_EQ(posts.size(), 1u);
    const std::string body = broker->Body(posts[0].number);
    EXPECT_EQ(posts[0].Header("Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(posts[0].bodyComplete);
    // Only the start is compared: the settings, then plovant.log. The rest of the bundle can
    // change while the request runs.
    EXPECT_TRUE(body.starts_with(kPreamble + settings + "plovant\r\n")) << body.substr(0, 300);
}

TEST_F(BrokerRequestTest, TlsGet) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto broker = peers::Broker::Start(peers::BrokerSetup().Tls(*pki));
    ASSERT_TRUE(broker);
    // SSL_CERT_FILE points the TLS client at the test CA for the scope of trust.
    testenv::ScopedEnv trust("SSL_CERT_FILE", pki->Ca().string());
    Configure();
    VqJspResponse response;
    // The final true is what sets this call apart from the plain GetUrlData calls, and the
    // simulator records the request as TLS.
    EXPECT_EQ(m_net.GetUrlData("localhost", broker->TlsPort(), "/pyrn/CheckConnection.jsp?s=1", &response, true), 0);
    EXPECT_TRUE(response.IsStatusOK());
    const auto requests = broker->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].line, "GET /pyrn/CheckConnection.jsp?s=1 HTTP/1.0");
}

TEST_F(BrokerRequestTest, TlsHandOverAndUpload) {
    auto pki = peers::TestPki::Make();
    ASSERT_TRUE(pki);
    auto broker = peers::Broker::Start(peers::BrokerSetup().Tls(*pki));
    ASSERT_TRUE(broker);
    testenv::ScopedEnv trust("SSL_CERT_FILE", pki->Ca().string());
    Configure();
    const auto port = static_cast<std::uint16_t>(broker->TlsPort());

    // Kept open: the TLS objects go, the socket stays with the caller, who reads on it.
    socket_t s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string path = "/pyrn/CheckConnection.jsp?keep=1";
    // Passing &s with the final true hands the connected socket back in s; s is then expected to
    // be valid.
    EXPECT_EQ(m_net.ConnectRequest("localhost", port, path.data(), nullptr, nullptr, true, false, false,
                                   VqNetUtil::kModeNormal, false, &s, true),
              0);
    ASSERT_NE(s, INVALID_SOCKET);
    // UniqueFd takes ownership, so the socket is closed even if an assertion below fails.
    platform::UniqueFd kept(s);
    char byte = 0;
    // Reading one byte shows that the socket is still connected, with the broker's TLS stream on
    // it.
    EXPECT_EQ(::recv(kept.Get(), &byte, 1, 0), 1);  // the broker's first TLS record
    kept.Reset();

    // An upload over TLS is a GET without body.
    tagREQUEST request{};
    std::string name = "qix.ini";
    request.m_pszUploadPath = name.data();
    TextStream sink;
    path = "/pyrn/PostLog.jsp?preamble";
    EXPECT_EQ(m_net.ConnectRequest("localhost", port, path.data(), &sink, &request, true, false, false,
                                   VqNetUtil::kModeNormal, true),
              0);
    // Two requests are expected, the kept connection's and the upload's; waiting for both keeps
    // the list from being read before the upload is recorded.
    ASSERT_TRUE(broker->WaitForRequests(2));
    const auto posts = broker->RequestsFor("PostLog");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].line, "GET /pyrn/PostLog.jsp?preamble HTTP/1.0");
    // A bodyBytes of -1 means the simulator saw no request body.
    EXPECT_EQ(posts[0].bodyBytes, -1);
    EXPECT_NE(std::string(sink.Text()).find("StatusCode=200"), std::string::npos);
}

TEST_F(BrokerRequestTest, ProxyNamedByTheAnswerIsRecordedOnce) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    // The browser proxy list points at the broker itself, so requests go to it through the proxy
    // path.
    Configure("DeviceUID=dev-1\n", "http=127.0.0.1:" + std::to_string(broker->Port()));
    ASSERT_TRUE(m_device->IsProxyEnabled());
    // Via.jsp answers with a second HTTP head, and its Server header is the proxy identity the
    // client takes up.
    ASSERT_TRUE(broker->SetAnswer("Via", "HTTP/1.1 200 OK\r\nServer: squid/5.7\r\n\r\nStatusCode=200\r\n"));
    VqJspResponse response;
    // The broker's own answer ("Resin") names no proxy.
    EXPECT_EQ(m_net.GetUrlData("127.0.0.1", broker->Port(), "/pyrn/CheckConnection.jsp", &response, false), 0);
    EXPECT_STREQ(m_device->GetProxyID(), "");
    // Two requests name the same proxy; the device records it, and the report to the broker is
    // made only once.
    for (int i = 0; i < 2; ++i) {
        VqJspResponse again;
        EXPECT_EQ(m_net.GetUrlData("127.0.0.1", broker->Port(), "/pyrn/Via.jsp", &again, false), 0);
    }
    // The header line is kept whole, including its trailing carriage return.
    EXPECT_STREQ(m_device->GetProxyID(), "Server: squid/5.7\r");
    const auto reports = broker->RequestsFor("RecordHttpProxy");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Param("deviceUID"), "dev-1");
    EXPECT_TRUE(reports[0].Param("proxyID").value_or("").starts_with("Server"));

    // Send-only modes never take the proxy: with the proxy gone they still reach the broker.
    m_device.reset();
    // A new device whose proxy list names a free port with nothing bound to it, so any request
    // sent through that proxy would fail.
    Configure("", "http=127.0.0.1:" + std::to_string(peers::FreePort()));
    std::string probe = "KXPROXY";
    EXPECT_EQ(m_net.ConnectRequest("127.0.0.1", static_cast<std::uint16_t>(broker->Port()), probe.data(), nullptr,
                                   nullptr, false, false, false, VqNetUtil::kModeRelayProbe, false),
              12);
}

TEST_F(BrokerRequestTest, DetailLogKeepsNoSecrets) {
    auto broker = peers::Broker::Start();
    ASSERT_TRUE(broker);
    // The broker simulator takes absolute-form requests, so it serves as the HTTP proxy too.
    Configure("", "http=127.0.0.1:" + std::to_string(broker->Port()));
    ASSERT_TRUE(m_device->IsProxyEnabled());
    // Credentials are set on the device after Configure. The broker sees them only in the
    // Proxy-Authorization header checked below.
    m_device->SetProxyCredentials("alice:s3cret");
    TextStream sink;
    // tok is the query value the log must not show; it sits between two other parameters.
    std::string path = "/pyrn/SharedDesktopStart.jsp?a=1&tok=relaypw&b=2";
    EXPECT_EQ(m_net.ConnectRequest("127.0.0.1", static_cast<std::uint16_t>(broker->Port()), path.data(), &sink,
                                   nullptr, false, false, false, VqNetUtil::kModeNormal, false),
              0);
    const auto requests = broker->RequestsFor("SharedDesktopStart");
    ASSERT_EQ(requests.size(), 1u);
    // The broker received the real header and the real tok value, so the log checks below concern
    // logging alone and not what was sent.
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic YWpsD1J7wwRnmtZ1");
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
    EXPECT_EQ(requests[0].Param("tok"), "relaypw");

    const std::string log = Log();
    EXPECT_NE(log.find("ConnectRequest() sent"), std::string::npos);
    // Neither the password, nor its header form, nor the tok value appears anywhere in the log,
    // even though the request was logged.
    for (const char* secret : {"s3cret", "YWpsD1J7wwRnmtZ1", "relaypw"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
