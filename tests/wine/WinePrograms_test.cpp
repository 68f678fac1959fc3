// The Windows programs under Wine against the Linux peers: TLS requests through the cross-built
// OpenSSL, the connectivity report on the command line, and the host's report server and window.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime/Flavor.h"
#include "tests/peer/Chromium.h"
#include "tests/peer/Peers.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/wine/WineFolder.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using wine::WineFolder;

class WinePrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.Staged()) << "the Windows build is missing: " << VQ_WINDOWS_BUILD_DIR;
        auto started = wine::BrokerPeers::Start();
        ASSERT_TRUE(started);
        m_peers = std::move(*started);
        m_pki = m_peers.pki.get();
        m_broker = m_peers.broker.get();
        // The diagnostic web host is the same simulator on its plain port. Tests that use another
        // server rewrite these settings.
        m_folder.WriteSettings(m_peers.Settings() + "DiagWebHost=127.0.0.1\nDiagWebPort=" +
                               std::to_string(m_broker->Port()) + "\n");
    }

    // Builds the environment that makes a program trust only the roots in ca.
    std::vector<std::string> Trusting(const std::string& ca) const { return wine::BrokerPeers::Trusting(ca); }

    WineFolder m_folder;
    wine::BrokerPeers m_peers;
    peers::TestPki* m_pki = nullptr;
    peers::Broker* m_broker = nullptr;
};

// Each case runs vqfetch.exe with the roots from ca. The test CA lets the plain request and the
// TLS request both succeed. Giving the certificate named other-ca as the only root must make the
// TLS request end with 1 and a certificate message.
TEST_F(WinePrograms, RequestsGoPlainAndOverTlsAndAnUntrustedServerIsRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string ca;
        int exitCode;
        std::string line;
    };
    const std::string trusted = m_pki->Ca().string();
    const std::string other = m_pki->Cert("other-ca").string();
    const Case cases[] = {
        {{"vqfetch.exe", "/pyrn/CheckConnection.jsp?"}, trusted, 0, "(plain) -> 0"},
        {{"vqfetch.exe", "--tls", "/pyrn/CheckConnection.jsp?"}, trusted, 0, "(TLS) -> 0"},
        {{"vqfetch.exe", "--tls", "/pyrn/CheckConnection.jsp?"}, other, 1, "certificate"},
    };
    for (const Case& c : cases) {
        const auto run = m_folder.RunToEnd(c.args, "vqfetch.out", Trusting(c.ca));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.line << "\n" << run.output;
        // The output file is removed after each case, so the next case reads only its own run's
        // text.
        std::filesystem::remove(m_folder.Dir() / "vqfetch.out");
    }
}

// Each case starts an OpenSSL s_server or an nginx with a certificate from the test PKI and points
// BrokerSecurePort at it. The exit code is not checked, only the line: a status line received over
// TLS, or the refusal.
TEST_F(WinePrograms, TlsReachesOpensslAndNginxServersAndChecksTheirCertificates) {
    struct Case {
        const char* server;
        std::string cert;
        const char* line;  // an answer's status line came over TLS, or the refusal
    };
    const Case cases[] = {
        {"s_server", "server", "status: HTTP/1.0 200"},
        {"nginx", "server", "status: HTTP/1.1 "},
        {"nginx", "untrusted", "certificate"},
    };
    for (const Case& c : cases) {
        // Only the name "nginx" selects nginx; any other name starts s_server.
        auto server = std::string(c.server) == "nginx" ? peers::StartNginxTls(*m_pki, c.cert)
                                                       : peers::StartSServer(*m_pki, c.cert);
        ASSERT_TRUE(server) << c.server;
        // Settings(port) puts the server's port in place of the broker's TLS port, while
        // BrokerPort still names the broker simulator.
        m_folder.WriteSettings(m_peers.Settings(server->Port()));
        // The roots are always the test CA, so the "untrusted" certificate must be refused even
        // with those roots given.
        const auto run = m_folder.RunToEnd({"vqfetch.exe", "--tls", "/"}, "vqfetch.out", m_peers.Trusting());
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.server << " " << c.cert << "\n" << run.output;
        std::filesystem::remove(m_folder.Dir() / "vqfetch.out");
    }
}

// Without roots of its own a request trusts the system store's roots, and only those.
TEST_F(WinePrograms, WithoutGivenRootsTheSystemStoreDecides) {
    // Empty SSL_CERT_FILE and SSL_CERT_DIR leave the request with no roots of its own.
    const std::vector<std::string> noRoots{"SSL_CERT_FILE=", "SSL_CERT_DIR="};
    const std::vector<std::string> fetch{"vqfetch.exe", "--tls", "/pyrn/CheckConnection.jsp?"};
    const std::string trustRoot = std::string(VQ_WINDOWS_BUILD_DIR) + "/test-bin/trust_root.exe";
    const std::string ca = m_pki->Ca().string();

    // The CA is not yet in the prefix's store, so the TLS request must fail on the certificate.
    auto run = m_folder.RunToEnd(fetch, "untrusted.out", noRoots);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("certificate"), std::string::npos) << run.output;

    // trust_root.exe adds the test CA to the prefix's system store, and the second fetch must then
    // succeed.
    ASSERT_EQ(m_folder.RunToEnd({trustRoot, "add", ca}, "add.out").exitCode, 0);
    run = m_folder.RunToEnd(fetch, "trusted.out", noRoots);
    // The CA is removed before the result is checked, so a failed expectation cannot leave it
    // trusted for later tests in the same prefix.
    EXPECT_EQ(m_folder.RunToEnd({trustRoot, "remove", ca}, "remove.out").exitCode, 0);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("(TLS) -> 0"), std::string::npos) << run.output;
}

// The browser's proxy setting of the prefix (Windows reads it from the registry), taken back
// at the end.
class ProxySetting {
public:
    // Writes the proxy server and the enable flag with reg under Wine. Set() is true only if both
    // writes succeeded, and the second write is skipped when the first one fails.
    ProxySetting(const WineFolder& folder, const std::string& server) : m_folder(folder) {
        m_set = Reg({"add", kKey, "/v", "ProxyServer", "/d", server, "/f"}) &&
                Reg({"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
    }
    // The destructor runs even when the constructor's writes failed. It turns the proxy off and
    // deletes the server value, and ignores any failure of either step.
    ~ProxySetting() {
        Reg({"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"});
        Reg({"delete", kKey, "/v", "ProxyServer", "/f"});
    }
    bool Set() const { return m_set; }

private:
    static constexpr char kKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    bool Reg(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"reg"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Every run overwrites reg.out, so a failure message shows only the last command's output.
        return m_folder.RunToEnd(argv, "reg.out").exitCode == 0;
    }
    const WineFolder& m_folder;
    bool m_set = false;
};

// One plain request and one TLS request go out with the prefix's proxy turned on, and both must
// succeed. Squid must log the plain request by its page path and the TLS one as a CONNECT to the
// broker's TLS port.
TEST_F(WinePrograms, RequestsGoThroughAnHttpProxyPlainAndTunnelled) {
    auto squid = peers::StartSquid();
    ASSERT_TRUE(squid);
    // The setting is held for the whole test and taken back when the test ends, after squid's log
    // has been read.
    const ProxySetting proxy(m_folder, "127.0.0.1:" + std::to_string(squid->Port()));
    ASSERT_TRUE(proxy.Set()) << peers::ReadText(m_folder.Dir() / "reg.out");
    const std::vector<std::string> env = Trusting(m_pki->Ca().string());
    for (const bool tls : {false, true}) {
        std::vector<std::string> args{"vqfetch.exe", "/pyrn/CheckConnection.jsp?"};
        // --tls goes right after the program name, as the other tests pass it.
        if (tls) args.insert(args.begin() + 1, "--tls");
        const auto run = m_folder.RunToEnd(args, "vqfetch.out", env);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::filesystem::remove(m_folder.Dir() / "vqfetch.out");
    }
    // squid saw both: the page itself, and the tunnel to the TLS port.
    const std::string access = peers::ReadText(squid->Dir() / "access.log");
    EXPECT_NE(access.find("/pyrn/CheckConnection.jsp"), std::string::npos) << access;
    EXPECT_NE(access.find("CONNECT 127.0.0.1:" + std::to_string(m_broker->TlsPort())), std::string::npos) << access;
}

// vqdiag.exe prints one padded row per check. Both broker rows must say pass, and the summary line
// must report connectivity as ok.
TEST_F(WinePrograms, VqdiagReportsTheBrokerReachable) {
    const auto run = m_folder.RunToEnd({"vqdiag.exe"}, "vqdiag.out", Trusting(m_pki->Ca().string()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char* line : {"Broker (plain)          pass", "Broker (secure)         pass",
                             "Diagnosis: Connectivity looks ok."})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

// One host per prefix at a time (its window is the desktop's): ctest runs this test alone.
TEST_F(WinePrograms, CorvaneServesTheReportAndItsCheckToItsOwnerAndEndsOnItsWindowCommand) {
    auto corvane = m_folder.StartCorvane(m_peers.Trusting());
    ASSERT_TRUE(corvane) << peers::ReadText(m_folder.Dir() / "corvane.out");
    // "corvane: report at http://127.0.0.1:PORT/vclient/index.html?token=..."
    const std::string out = peers::ReadText(m_folder.Dir() / "corvane.out");
    const std::size_t at = out.find("report at ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address = out.substr(at + 10, out.find_first_of("\r\n", at) - at - 10);
    const std::size_t portAt = address.find(':', 7) + 1;
    // stoi stops at the first character that is not a digit, so "5000/vclient/..." gives 5000.
    const int port = std::stoi(address.substr(portAt));
    // The path runs from the first slash after the port, "/vclient/index.html?token=ab" in the
    // example.
    const std::string path = address.substr(address.find('/', portAt));

    // Each call is a single GET that closes the connection. extra must be whole header lines, each
    // ending in CRLF.
    const auto get = [port](const std::string& target, const std::string& extra = {}) {
        return testpeer::Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                            "\r\n" + extra + "Connection: close\r\n\r\n");
    };
    // The status is everything before the first CR of the answer.
    const auto status = [](const std::string& answer) { return answer.substr(0, answer.find('\r')); };
    const auto cookieHeader = [](const std::string& cookie) { return "Cookie: " + cookie + "\r\n"; };
    // The token opens a session (a cookie) and leads to the start page.
    const std::string entry = get(path);
    EXPECT_EQ(status(entry), "HTTP/1.0 302 Found") << entry.substr(0, 300);
    std::smatch cookie;
    // The cookie is captured as name=value, with a value of 48 hex digits and without the
    // attributes after the semicolon.
    ASSERT_TRUE(std::regex_search(entry, cookie, std::regex("\r\nSet-Cookie: (vqreport=[0-9a-f]{48});"))) << entry;
    const std::string page = get("/vclient/index.html", "Cookie: " + cookie[1].str() + "\r\n");
    EXPECT_EQ(status(page), "HTTP/1.0 200 OK") << page.substr(0, 300);
    EXPECT_NE(page.find("<html"), std::string::npos);
    // Without it: refused.
    EXPECT_EQ(status(get("/vclient/index.html")), "HTTP/1.0 403 Forbidden");

    // A check started from the page runs the diagnostic module in corvane.exe; its rows come in
    // while it goes, and its report says the broker is reachable.
    const std::string session = cookieHeader(cookie[1].str());
    std::smatch csrf;
    const std::string sessionAnswer = get("/vclient/session", session);
    // The session resource gives the CSRF token that the start POST must carry.
    ASSERT_TRUE(std::regex_search(sessionAnswer, csrf, std::regex("\\{\"csrf\":\"([0-9a-f]{48})\"\\}"))) << sessionAnswer;
    const std::string body = "operation=conntest&csrf=" + csrf[1].str();
    // This request is built by hand because get only sends GETs. Content-Length is the byte count
    // of the form body.
    const std::string started = testpeer::Exchange(
        port, "POST /diagnostic/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + session +
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
    std::smatch run;
    // The run id, 16 hex digits, names this run in the progress and result queries.
    ASSERT_TRUE(std::regex_search(started, run, std::regex("\\{\"run\":\"([0-9a-f]{16})\"\\}"))) << started;
    std::string progress;
    const auto end = std::chrono::steady_clock::now() + wine::kRunLimit;
    // Polls every 100 ms until the progress answer says done or kRunLimit passes. On a timeout,
    // the row checks below fail and show the last answer.
    while (progress.find("\"done\":true") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progress = get("/diagnostic/progress?run=" + run[1].str(), session);
    }
    for (const char* row : {"{\"check\":\"Broker (http)\",\"result\":\"passed\",\"reason\":\"\"}",
                            "{\"check\":\"Broker secure (https)\",\"result\":\"passed\",\"reason\":\"\"}"})
        EXPECT_NE(progress.find(row), std::string::npos) << row << "\n" << progress;
    const std::string result = get("/diagnostic/result?run=" + run[1].str(), session);
    EXPECT_EQ(status(result), "HTTP/1.0 200 OK");
    EXPECT_NE(result.find("Connectivity looks ok."), std::string::npos) << result.substr(0, 2000);

    // Both pages as a browser shows them, kept for a person to look at: the start page the
    // token leads to, then the run's report in the same browser session.
    const std::filesystem::path pictures = VQ_PICTURE_DIR;
    std::filesystem::create_directories(pictures);
    const std::filesystem::path profile = m_folder.Dir() / "browser" / "profile";
    std::filesystem::create_directories(profile);
    const std::string base = address.substr(0, address.find("/vclient/"));
    // The start shot opens the token address, so the browser profile holds its own session cookie,
    // and the result shot reuses it.
    const std::pair<std::string, std::string> shots[] = {
        {address, "wine-report-start.png"}, {base + "/diagnostic/result?run=" + run[1].str(), "wine-report-result.png"}};
    for (const auto& [target, name] : shots) {
        // The old picture is removed first, so a stale file cannot pass the exists check.
        std::filesystem::remove(pictures / name);
        peers::Chromium(profile, {"--window-size=1100,1500", "--hide-scrollbars",
                                  "--screenshot=" + (pictures / name).string(), target});
        EXPECT_TRUE(std::filesystem::exists(pictures / name)) << name;
    }

    // Closing through the window is the last step, and corvane.exe's output must then say it
    // stopped.
    EXPECT_EQ(m_folder.CloseCorvane(*corvane), 0) << peers::ReadText(m_folder.Dir() / "post.out");
    EXPECT_NE(peers::ReadText(m_folder.Dir() / "corvane.out").find("corvane: stopped"), std::string::npos);
}

}  // namespace
