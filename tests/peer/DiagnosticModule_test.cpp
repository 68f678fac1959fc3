// The diagnostic plug-in as a host drives it: loaded by path, one module object, Execute with a
// request record whose socket is the browser's end; the broker simulator answers as broker and
// as the ordinary web site.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <optional>
#include <vector>
#include <string>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/peer/DiagnosticHost.h"
#include "tests/peer/Peers.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/SilentPort.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// Each page the module sends starts with these exact bytes. The status line ends in a bare "\n"
// while the header block ends in "\r\n\r\n", so the comparisons below must match byte for byte.
constexpr char kHeader[] = "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n";

using testpeer::SilentPort;

// The default template in vclient/diagoutput.htx. A single successful http check renders through
// it as "200|&amp;http=200|" followed by a newline.
constexpr char kDefaultTemplate[] = "[%vqstatus%]|[%diagtag1%][%value1%]|[%diagtag2%]\n";

// SetUp starts a TLS-capable broker simulator that also acts as the ordinary web site, then writes
// qix.ini and the templates, then loads the plug-in once. Tests that need other ports call
// Configure again, and each call makes a fresh device, which Page then hands to the module.
class DiagnosticModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pki = peers::TestPki::Make();
        ASSERT_TRUE(m_pki);
        // Held for the fixture's whole life, so that TLS clients trust the test PKI's CA. A broker
        // built from another CA in the same PKI is then reported as untrusted.
        m_trust.emplace("SSL_CERT_FILE", m_pki->Ca().string());
        // Port() is the broker's plain port and TlsPort() its secure one. Configure falls back to
        // both whenever it is given 0.
        m_broker = peers::Broker::Start(peers::BrokerSetup().Tls(*m_pki));
        ASSERT_TRUE(m_broker);
        // The broker's plain port doubles as DiagWebPort, so with this setup the web checks reach
        // the broker simulator.
        Configure(m_broker->Port());
        std::filesystem::create_directories("vclient");
        // mine.htx is a second template, used only when a query names it with template=.
        testenv::WriteFile("vclient/diagoutput.htx", kDefaultTemplate);
        testenv::WriteFile("vclient/mine.htx", "mine:[%diagtag1%]=[%value1%]\n");
        std::string error;
        m_host = peers::DiagnosticHost::Load(&error);
        ASSERT_TRUE(m_host) << error;
    }
    // The plug-in's network layer keeps the first device it is given: every device stays alive.
    void Configure(int webPort, int brokerPort = 0, int securePort = 0, const std::string& extra = "") {
        // Writes the whole of qix.ini on each call. Zero broker ports mean the fixture broker's
        // ports, and extra is appended raw, so it must end in a newline. For example, Configure(p,
        // 0, 0, "DiagWebSecurePort=9\n") gives BrokerPort=m_broker->Port(),
        // BrokerSecurePort=m_broker->TlsPort(), DiagWebPort=p and then that line.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nNetTimeout=2\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(brokerPort ? brokerPort : m_broker->Port()) +
                                          "\nBrokerSecurePort=" +
                                          std::to_string(securePort ? securePort : m_broker->TlsPort()) +
                                          "\nDiagWebHost=127.0.0.1\nDiagWebPort=" + std::to_string(webPort) + "\n" +
                                          extra);
        // Earlier devices stay in m_devices, so they are never freed while the plug-in may still
        // hold one. Only m_device, the newest, goes to later requests.
        m_devices.push_back(std::make_unique<VqDevice>());
        m_device = m_devices.back().get();
        // An ASSERT here returns only from Configure, not from the calling test.
        ASSERT_EQ(m_device->LoadConfiguration(), 0);
    }
    // What the browser received for one request; the module's answer text goes to answer.
    std::string Page(const std::string& query, std::string* answerText = nullptr) {
        std::optional<std::string> answer;
        const std::string page = m_host->Page(query, m_device, &answer);
        // When the caller asks for the answer, "(null)" stands for no answer text, so a missing
        // answer can be compared as a string. Otherwise any answer text at all fails the test.
        if (answerText) *answerText = answer.value_or("(null)");
        else EXPECT_FALSE(answer);
        return page;
    }
    std::string Log() { return testenv::ReadFile("VqDebug.log"); }

    // Declared first so it is built first and destroyed last: m_host is torn down before the
    // devices, and both are torn down before the working directory.
    testenv::NetworkWorkDir m_dir;
    std::unique_ptr<peers::TestPki> m_pki;
    std::optional<testenv::ScopedEnv> m_trust;
    std::unique_ptr<peers::Broker> m_broker;
    std::vector<std::unique_ptr<VqDevice>> m_devices;
    VqDevice* m_device = nullptr;
    std::unique_ptr<peers::DiagnosticHost> m_host;
};

TEST_F(DiagnosticModuleTest, OperationListsRenderTheFirstResult) {
    struct Case {
        const char* query;
        std::string page;  // without the header; empty: nothing at all was sent
    };
    const std::string header = kHeader;
    // An operation list renders only its first result, and empty items are skipped. A name in the
    // wrong case, an unknown name or too many items makes the module send nothing. An unusable
    // template path either falls back to the default template or sends nothing.
    const Case cases[] = {
        {"operation=http", "200|&amp;http=200|\n"},
        {"operation=brkhttp,http", "200|&amp;brkhttp=200|\n"},
        {"operation=,,http,,", "200|&amp;http=200|\n"},
        {"operation=HTTP", ""},
        {"operation=frobnicate", ""},
        {"operation=x,x,x,x,x,x,x,x,x,x,x,x,http", ""},
        {"operation=http&template=mine.htx", "mine:http=\n"},
        {"operation=http&template=../qix.ini", "200|&amp;http=200|\n"},
        {"operation=http&template=none.htx", ""},
    };
    // Every case runs on the same device and appends to the same log, so the log is checked once,
    // after all of them.
    for (const Case& c : cases) {
        const std::string page = Page(c.query);
        EXPECT_EQ(page, c.page.empty() ? "" : header + c.page) << c.query;
    }
    const std::string log = Log();
    EXPECT_NE(log.find("==========>error: VqDiagnosticModule: MAX_OPS exceeded!."), std::string::npos);
    EXPECT_NE(log.find("VqDiagnosticModule: invalid operation: : HTTP"), std::string::npos) << log;
}

TEST_F(DiagnosticModuleTest, TheWebTestsReachNginxOnItsPlainAndTlsPorts) {
    auto plain = peers::StartNginx(nullptr);
    auto tls = peers::StartNginxTls(*m_pki);
    ASSERT_TRUE(plain && tls);
    Configure(plain->Port(), 0, 0, "DiagWebSecurePort=" + std::to_string(tls->Port()) + "\n");
    // The plain nginx answers the http check and the TLS nginx answers https, using the port given
    // by DiagWebSecurePort.
    EXPECT_EQ(Page("operation=http"), std::string(kHeader) + "200|&amp;http=200|\n");
    EXPECT_EQ(Page("operation=https"), std::string(kHeader) + "200|&amp;https=200|\n");
    // With nothing on the TLS port, the secure test fails: it never went to the plain one.
    Configure(plain->Port(), 0, 0, "DiagWebSecurePort=" + std::to_string(peers::FreePort()) + "\n");
    // Nothing listens on the new secure port, so -1 shows that the https check did not fall back
    // to the plain port.
    EXPECT_EQ(Page("operation=https"), std::string(kHeader) + "200|&amp;https=-1|\n");
}

TEST_F(DiagnosticModuleTest, UnreachableSiteGivesMinusOne) {
    Configure(peers::FreePort());
    // The check's -1 appears in the row while vqstatus stays 200.
    EXPECT_EQ(Page("operation=http"), std::string(kHeader) + "200|&amp;http=-1|\n");
}

TEST_F(DiagnosticModuleTest, ProxyRefusalGivesItsStatusCode) {
    // The proxy reads whatever request arrives and refuses it with 403.
    testpeer::ScriptedPeer proxy([](int fd, std::string& received) {
        received = testpeer::ReadUntil(fd, "\n\n");
        testpeer::SendText(fd, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    // Written before Configure, so the proxy list is already in place when the new device loads
    // its configuration.
    m_dir.WriteProxyList("127.0.0.1:" + std::to_string(proxy.Port()));
    Configure(peers::FreePort());
    // The host name has an empty label, yet the row shows the proxy's 403. The result came through
    // the proxy, not from resolving the host.
    EXPECT_EQ(Page("operation=http&server=no-such..host"), std::string(kHeader) + "200|&amp;http=403|\n");
}

TEST_F(DiagnosticModuleTest, ReachabilityRowsSayWhatWasTestedAndWhyItFailed) {
    // These two brokers use certificates that fail differently: one from another CA, and one whose
    // name does not match. Only their TLS ports are used.
    auto untrusted = peers::Broker::Start(peers::BrokerSetup().Tls(*m_pki, "untrusted"));
    auto misnamed = peers::Broker::Start(peers::BrokerSetup().Tls(*m_pki, "dns-only"));
    ASSERT_TRUE(untrusted && misnamed);
    // Each peer reads the request, answers (or not) and closes.
    auto answering = [](std::string answer) {
        // The handler reads up to a blank line, sends the scripted bytes and returns. An empty
        // answer means the peer closes without answering.
        return std::make_unique<testpeer::ScriptedPeer>([answer](int fd, std::string& received) {
            received = testpeer::ReadUntil(fd, "\n\n");
            testpeer::SendText(fd, answer);
        });
    };
    // Takes the TLS client's first message and closes.
    auto hangingUp = std::make_unique<testpeer::ScriptedPeer>([](int fd, std::string&) {
        // Reads at most one buffer of the TLS client's first flight and then returns, so the
        // client sees end of file during the handshake.
        char hello[4096];
        if (testpeer::WaitReadable(fd)) [[maybe_unused]] const ssize_t n = ::recv(fd, hello, sizeof hello, 0);
    });
    // A 200 whose body is not a broker answer: the row should keep status 200 while the result is
    // -1.
    const std::string notBroker = "HTTP/1.0 200 OK\r\n\r\n<html>not a broker</html>";
    struct Case {
        const char* op;
        std::unique_ptr<testpeer::ScriptedPeer> peer;  // none: port below
        int port;
        const char* server;
        // Fields of the row in template order. The target field is added by the loop as host:port.
        std::string row;  // result|status|reason|address|route, target left out
    } cases[] = {
        {"http", answering("HTTP/1.1 200 OK\r\n\r\nhello"), 0, nullptr, "200|200||127.0.0.1|direct"},
        // The site answered: it is reachable, and the row shows what it said.
        {"http", answering("HTTP/1.1 404 Not Found\r\n\r\n"), 0, nullptr, "200|404||127.0.0.1|direct"},
        {"http", answering(""), 0, nullptr, "-1||closed without an answer|127.0.0.1|direct"},
        {"http", answering("SSH-2.0-OpenSSH_9.6\r\n"), 0, nullptr, "-1||not an HTTP answer|127.0.0.1|direct"},
        {"http", nullptr, peers::FreePort(), nullptr, "-1||connection refused|127.0.0.1|direct"},
        {"http", nullptr, peers::FreePort(), "no-such..host", "-1||name not found||direct"},
        {"https", nullptr, untrusted->TlsPort(), nullptr,
         "-1||TLS: untrusted certificate (issuer /CN=Other Test CA)|127.0.0.1|direct"},
        {"https", nullptr, misnamed->TlsPort(), nullptr, "-1||TLS: name mismatch|127.0.0.1|direct"},
        {"https", std::move(hangingUp), 0, nullptr, "-1||TLS: protocol error (unexpected eof while reading)|127.0.0.1|direct"},
        {"brkhttp", answering("HTTP/1.0 404 Not Found\r\n\r\n"), 0, nullptr, "404|404|HTTP status 404|127.0.0.1|direct"},
        {"brkhttp", answering(notBroker), 0, nullptr, "-1|200|not a broker answer|127.0.0.1|direct"},
        {"brkhttp", nullptr, m_broker->Port(), nullptr, "200|200||127.0.0.1|direct"},
        {"brkhttps", nullptr, untrusted->TlsPort(), nullptr,
         "-1||TLS: untrusted certificate (issuer /CN=Other Test CA)|127.0.0.1|direct"},
    };
    for (Case& c : cases) {
        const std::string op = c.op;
        const int port = c.peer ? c.peer->Port() : c.port;
        // Each operation has its own configuration. http moves the web port. https moves both the
        // web port and DiagWebSecurePort. brkhttp moves the broker's plain port and keeps the web
        // site on the fixture broker. The last branch, brkhttps, moves only the secure port.
        if (op == "http") Configure(port);
        else if (op == "https") Configure(port, 0, 0, "DiagWebSecurePort=" + std::to_string(port) + "\n");
        else if (op == "brkhttp") Configure(m_broker->Port(), port);
        else Configure(m_broker->Port(), 0, port);
        // The template is rewritten for each case so that the fields name the current operation,
        // for example [%brkhttp_status%].
        testenv::WriteFile("vclient/diagoutput.htx", "[%value1%]|[%" + op + "_status%]|[%" + op + "_reason%]|[%" + op +
                                                         "_address%]|[%" + op + "_route%]|[%" + op + "_target%]\n");
        const std::string host = c.server ? c.server : "127.0.0.1";
        const std::string page =
            Page("operation=" + op + (c.server ? std::string("&server=") + c.server : std::string()));
        // The target is the host that was asked for and the port that was configured. For the
        // unresolvable case this is no-such..host with a port where nothing listens.
        EXPECT_EQ(page, kHeader + c.row + "|" + host + ":" + std::to_string(port) + "\n") << op << " " << c.row;
    }
}

// notifybroker=0 reports nothing, 1 reports each operation, and 2 reports only failures. When both
// checks succeed, 2 therefore adds no report.
TEST_F(DiagnosticModuleTest, ResultsAreReportedAsNotifyBrokerAsks) {
    struct Case {
        const char* query;
        std::size_t reports;
    };
    const Case cases[] = {
        {"operation=http,brkhttp&notifybroker=0", 0},
        {"operation=http,brkhttp&notifybroker=1&querySID=q7", 2},
        {"operation=http,brkhttp&notifybroker=2", 0},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        Page(c.query);
        const auto reports = m_broker->RequestsFor("ReportDiagnostics");
        // The broker's list is cumulative, so each case is checked by the growth since the
        // previous case.
        EXPECT_EQ(reports.size() - seen, c.reports) << c.query;
        seen = reports.size();
    }
    const auto reports = m_broker->RequestsFor("ReportDiagnostics");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].query.find("&result=OK&"), std::string::npos) << reports[0].query;
    EXPECT_NE(reports[0].query.find("&querySID=q7"), std::string::npos) << reports[0].query;
    EXPECT_TRUE(reports[0].query.ends_with("&operation=http")) << reports[0].query;
    EXPECT_TRUE(reports[1].query.ends_with("&operation=brkhttp")) << reports[1].query;

    // Failures only: a dead web site is reported with its result, encoded.
    Configure(peers::FreePort());
    // With nothing on the web port the http check fails, so notifybroker=2 now adds exactly one
    // report.
    Page("operation=http&notifybroker=2");
    const auto failed = m_broker->RequestsFor("ReportDiagnostics");
    ASSERT_EQ(failed.size(), 3u);
    // The result -1 is sent with its minus sign percent-encoded as %2D.
    EXPECT_NE(failed[2].query.find("&result=%2D1&"), std::string::npos) << failed[2].query;
}

TEST_F(DiagnosticModuleTest, HelpAnswersNameTheTroubleshootingPage) {
    struct Case {
        const char* query;
        const char* answer;
    };
    const Case cases[] = {
        {"operation=displayhelp&page=proxy.htm", "vqstatus=200&file=..\\doc\\troubleshoot.chm&page=proxy.htm\n\n"},
        {"operation=displayhelp", "vqstatus=200&file=..\\doc\\troubleshoot.chm&page=\n\n"},
        {"operation=displayhelp&page=a.htm&target=http://127.0.0.1/help",
         "HTTP/1.0 302 Found\nLocation: http://127.0.0.1/help?vqstatus=200&file=..\\doc\\troubleshoot.chm&page=a.htm\n\n"},
    };
    // A help request answers only through the returned text, and the browser receives nothing at
    // all. Given a target, the answer is a 302 whose Location is the target followed by "?" and
    // the same fields.
    for (const Case& c : cases) {
        std::string answer;
        EXPECT_EQ(Page(c.query, &answer), "") << c.query;
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(DiagnosticModuleTest, PostFileSendsOnlyTheLogs) {
    const std::string refused =
        std::string(kHeader) + "200|&amp;postfile=refused: only the log bundle (_kX_Logs.log) or a log file "
                               "(VqDebug.log, VqDebuglog.bak, VqErrLog.log) is sent|\n";
    // These files exist, so each refusal comes from the name alone, not from a missing file.
    testenv::WriteFile("notes.txt", "line one\n");
    testenv::WriteFile("sealkit.key", "pass phrase\n");
    // Covered here: other files, an absolute path, parent-directory steps (plain and
    // percent-encoded), ".", a trailing %00 and a log name in the wrong case. All of them are
    // refused before any upload.
    for (const char* name : {"sealkit.key", "qix.ini", "notes.txt", "/etc/hostname", "../VqErrLog.log", ".",
                             "%2E%2E%2Fqix.ini", "VqErrLog.log%00", "vqerrlog.log"})
        EXPECT_EQ(Page(std::string("operation=postfile&filename=") + name), refused) << name;
    EXPECT_TRUE(m_broker->RequestsFor("PostLog").empty());

    testenv::WriteFile("VqErrLog.log", "error one\nerror two\n");
    EXPECT_EQ(Page("operation=postfile&filename=VqErrLog.log"), std::string(kHeader) + "200|&amp;postfile=200|\n");
    // With no filename the log bundle is sent, as the second upload's _kX_Logs.log shows.
    Page("operation=postfile");
    const auto uploads = m_broker->RequestsFor("PostLog");
    ASSERT_EQ(uploads.size(), 2u);
    // Body looks up the upload by its request number. The file's contents must end the multipart
    // body.
    const std::string body = m_broker->Body(uploads[0].number);
    EXPECT_NE(body.find("name=\"pyrnFile\"; filename=\"VqErrLog.log\"\r\nContent-Type: text/plain\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(body.ends_with("error one\nerror two\n")) << body;
    EXPECT_NE(m_broker->Body(uploads[1].number).find("filename=\"_kX_Logs.log\""), std::string::npos);

    // An upload the broker did not take is no success, whatever else went well.
    ASSERT_TRUE(m_broker->SetAnswer("PostLog", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
    // Only the broker's 500 is reported, even though the file was read and sent.
    EXPECT_EQ(Page("operation=postfile&filename=VqErrLog.log"), std::string(kHeader) + "200|&amp;postfile=500|\n");
}

// This template shows every input to the diagnosis. With no proxy list the credentials field reads
// "not required".
TEST_F(DiagnosticModuleTest, TheCombinedTestGivesEachOfTheEightDiagnoses) {
    testenv::WriteFile("vclient/httpdiagnostic.htx",
                       "[%diagnosis%]|[%http_success%]|[%broker_success%]|[%broker_secure_success%]|"
                       "[%proxy_creds_status%]|[%SERVER%]\n");
    // Nothing listens on dead. web is the broker simulator's plain port, which serves both as web
    // site and as broker, and a secure port of 0 means the broker's TLS port, which is up.
    const int dead = peers::FreePort();
    const int web = m_broker->Port();
    const char* kDown = "<font color=\"red\">";
    struct Case {
        int webPort, brokerPort, securePort;
        std::string diagnosis;
    };
    const Case cases[] = {
        {dead, dead, dead, std::string(kDown) + "Cannot connect to any sites. Please Check your internet connection.</font>"},
        {web, dead, dead, std::string(kDown) + "Can connect to 127.0.0.1, but cannot connect to the broker.  Your network "
                          "may filter by domain names.  Please ask your network administrator.</font>"},
        {dead, web, dead, std::string(kDown) + "Can connect to broker , but cannot connect to 127.0.0.1.  Unable to make "
                          "secure connection to broker.  Your internet connection may be unstable.  Please run "
                          "diagnostic again.</font>"},
        {web, web, dead, std::string(kDown) + "Cannot make secure(https) connection to the broker.  Ask your Network "
                         "Administrator if https is blocked.</font>"},
        {dead, dead, 0, std::string(kDown) + "Can connect to the broker only through a secure connection(https).  Your "
                        "internet connection may be unstable.  Please run diagnostic again.</font>"},
        {web, dead, 0, std::string(kDown) + "Can connect to the broker only through a secure connection(https).  Your "
                       "internet connection may be unstable.  Please run diagnostic again.</font>"},
        {dead, web, 0, "Connectivity looks ok to Broker, although not to specified HTTP server.  Restart application "
                       "and attempt to register again."},
        {web, web, 0, "Connectivity looks ok.   If you are still having trouble connecting restart the application."},
    };
    for (const Case& c : cases) {
        Configure(c.webPort, c.brokerPort, c.securePort);
        const std::string page = Page("operation=conntest");
        // A web check that fails leaves its field empty, while a failed broker check reads
        // UnSuccessful. The cases with a dead broker port but a live secure port share one
        // diagnosis whether or not the web site answers.
        const bool webUp = c.webPort == web, plainUp = c.brokerPort != dead, secureUp = c.securePort != dead;
        EXPECT_EQ(page, std::string(kHeader) + c.diagnosis + "|" + (webUp ? "Successful" : "") + "|" +
                            (plainUp ? "Successful" : "UnSuccessful") + "|" + (secureUp ? "Successful" : "UnSuccessful") +
                            "|not required|127.0.0.1\n")
            << c.diagnosis;
    }
}

TEST_F(DiagnosticModuleTest, TheCombinedPageTimesEachCheckAndShowsTheSiteAsText) {
    testenv::WriteFile("vclient/httpdiagnostic.htx",
                       "[%SERVER%]|[%http_ms%]|[%brkhttp_tls_ms%]|[%brkhttps_tls_ms%]|[%brkhttps_first_ms%]\n"
                       "[%diagnosis%]\n");
    // The web and secure checks must give whole milliseconds, while the plain broker check has no
    // TLS time and stays empty. ".*" does not match a newline, so the diagnosis must fit on one
    // line.
    const std::regex timed(std::string(kHeader) + "127\\.0\\.0\\.1\\|\\d+\\|\\|\\d+\\|\\d+\n.*\n");
    const std::string page = Page("operation=conntest");
    EXPECT_TRUE(std::regex_match(page, timed)) << page;

    // A site name with markup (and an empty label, so that no resolver is asked) stays text.
    Configure(m_broker->Port(), 0, peers::FreePort());
    // With the web port on the broker, the secure port dead and the site unreachable, the
    // diagnosis names the site. The site name must show up escaped both in the SERVER field and in
    // the diagnosis sentence.
    const std::string escaped = Page("operation=conntest&server=<b>x..y");
    EXPECT_NE(escaped.find("&lt;b&gt;x..y|"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("but cannot connect to &lt;b&gt;x..y."), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("<b>"), std::string::npos) << escaped;
}

// The whole run has one deadline (ReportRunTimeout): a silent web site takes what is left of
// it, however long NetTimeout is, and the checks after it say they were not run.
TEST_F(DiagnosticModuleTest, TheRunEndsByItsDeadlineAndTheRowsSayWhy) {
    // The silent port accepts a connection and never answers, so the web check waits until it is
    // cut off.
    SilentPort silent;
    Configure(silent.port, 0, 0, "");
    std::string settings = testenv::ReadFile("qix.ini");
    // Relies on the exact text Configure writes. "NetTimeout=2" is 12 characters, and it is
    // replaced so that the run's 2 s limit, not the 60 s per-connection time, ends the web check.
    settings.replace(settings.find("NetTimeout=2"), 12, "NetTimeout=60\nReportRunTimeout=2");
    testenv::WriteFile("qix.ini", settings);
    testenv::WriteFile("vclient/httpdiagnostic.htx",
                       "[%http_reason%]|[%brkhttp_reason%]|[%brkhttps_reason%]|[%run_note%]|[%ConnectionError%]\n");
    // As the page shows them, escaped.
    const std::string cut = "timed out: the check&#39;s time (2 s) ran out";
    // The broker checks after the web check are marked as not run. The page escapes the apostrophe
    // as &#39; and the quotes as &quot;.
    const std::string notRun = "not run: the check&#39;s time (2 s) ran out";
    EXPECT_EQ(Page("operation=conntest"),
              kHeader + cut + "|" + notRun + "|" + notRun +
                  "|The check&#39;s time (2 s) ran out: the checks marked &quot;not run&quot; were not made.|\n");
    // No request reaching the broker shows that the checks marked not run really were skipped.
    EXPECT_TRUE(m_broker->RequestsFor("CheckConnection").empty());
    EXPECT_TRUE(m_broker->RequestsFor("ProxyList").empty());
}

// A page's reader that goes away stops the run at its next step: no further request is made.
TEST_F(DiagnosticModuleTest, ARunWhoseReaderLeftStopsAtItsNextStep) {
    struct Case {
        bool leavesBeforeTheRun;  // else while the web site answers the first check
    };
    // The first case closes the browser's end before Execute. The second lets the web site's
    // handler close it while the first check is under way.
    for (const Case c : {Case{true}, Case{false}}) {
        // Baselines are needed because the broker's request list and the log persist from one case
        // to the next.
        const std::size_t checks = m_broker->RequestsFor("CheckConnection").size();
        const std::size_t logged = Log().size();
        std::optional<SilentPort> unused;
        std::optional<testpeer::ScriptedPeer> web;
        platform::UniqueFd* reader = nullptr;
        if (c.leavesBeforeTheRun) {
            unused.emplace();
            Configure(unused->port);
        } else {
            // reader is set by atStart before Execute runs, and the web check happens during
            // Execute, so it is set before the handler uses it. Closing the browser's end comes
            // before the answer, so the module is still inside its first check when the reader
            // goes.
            web.emplace([&reader](int fd, std::string& received) {
                received = testpeer::ReadUntil(fd, "\n\n");
                reader->Reset();
                testpeer::SendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
            });
            Configure(web->Port());
        }
        std::optional<std::string> answer;
        m_host->Page("operation=conntest", m_device, &answer, [&](platform::UniqueFd& browser) {
            // Closing here happens before Execute, so the run should stop before its first check
            // connects.
            if (c.leavesBeforeTheRun) browser.Reset();
            else reader = &browser;
        });
        if (unused) {
            // Not even a connection reached the silent port.
            EXPECT_FALSE(unused->Reached());
        } else {
            // The first check was made before the module noticed the reader had gone.
            EXPECT_NE(web->Received().find("GET /. HTTP/1."), std::string::npos);
        }
        EXPECT_EQ(m_broker->RequestsFor("CheckConnection").size(), checks) << c.leavesBeforeTheRun;
        EXPECT_TRUE(m_broker->RequestsFor("ProxyList").empty());
        // Only the log written by this case is searched.
        EXPECT_NE(Log().substr(logged).find("the page's reader has gone; the remaining checks are skipped"),
                  std::string::npos);
    }
}

}  // namespace
