// The connectivity report in a real browser: headless chromium opens the address corvane prints
// (its token buys the browser a session cookie, kept in the profile), then the diagnostic's page;
// the test reads the rendered DOM and keeps a screenshot in the build folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <thread>

#include "runtime/Flavor.h"
#include "tests/e2e/ReportBrowser.h"
#include "tests/peer/RelayPeer.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/SilentPort.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
namespace fs = std::filesystem;

class ReportBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        m_relay = peers::Relay::Start();
        ASSERT_TRUE(m_relay);
        ASSERT_TRUE(m_install.Stage({}, 3));
        std::ofstream(m_install.Dir() / "qix.ini", std::ios::app)
            << "ReportPort=0\nDiagWebHost=127.0.0.1\nDiagWebPort=" << m_install.Broker().Port() << "\n";
        fs::copy(fs::path(VQ_SOURCE_DIR) / "install" / "vclient", m_install.Dir() / "vclient");
        fs::copy(fs::path(VQ_SOURCE_DIR) / "install" / "doc", m_install.Dir() / "doc", fs::copy_options::recursive);
        m_dead = peers::FreePort();
        ASSERT_TRUE(m_install.Broker().SetAnswer(
            "ProxyList", "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=2&kxproxies=127.0.0.1:" +
                             std::to_string(m_relay->Port()) + ";127.0.0.1:" + std::to_string(m_dead) + "\r\n"));
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
        m_address = e2e::ReportAddress(m_install);
        ASSERT_FALSE(m_address.empty()) << peers::Tail(m_install.Dir() / "corvane.out");
        m_base = e2e::ReportBase(m_address);
    }
    void TearDown() override {
        m_install.Corvane().Signal(SIGTERM);
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    }
    // The profile keeps the session cookie between runs.
    std::string Browser(const std::vector<std::string>& args) { return e2e::Chromium(m_install.Dir() / "browser", args); }

    // One request to corvane on a fresh connection; all it sent until it closed.
    std::string Raw(const std::string& request) {
        return testpeer::Exchange(std::stoi(m_base.substr(m_base.rfind(':') + 1)), request);
    }
    // A session of the test's own, through the address with its token.
    bool OpenSession() {
        const std::string host = m_base.substr(std::string("http://").size());
        const std::string answer = Raw("GET " + m_address.substr(m_base.size()) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        std::smatch m;
        if (!std::regex_search(answer, m, std::regex("\r\nSet-Cookie: vqreport=([0-9a-f]+);"))) return false;
        m_cookie = "Cookie: vqreport=" + m[1].str() + "\r\n";
        return true;
    }

    Installation m_install;
    std::string m_cookie;
    std::unique_ptr<peers::Relay> m_relay;
    int m_dead = 0;
    std::string m_address;
    std::string m_base;
};

TEST_F(ReportBrowser, TheStartPageRunsTheDiagnosticAndTheReportReads) {
    // Without the address's token the browser gets the refusal, which says where the address is.
    const std::string refused = Browser({"--dump-dom", m_base + "/vclient/index.html#click"});
    EXPECT_NE(refused.find("report-address"), std::string::npos) << refused;
    const std::string start = Browser({"--dump-dom", m_address});
    EXPECT_NE(start.find("Run the diagnostic"), std::string::npos) << start;

    const std::string report = Browser({"--dump-dom", m_base + "/diagnostic?operation=conntest"});
    for (const std::string& text : {std::string("Connectivity looks ok."), std::string("Broker"),
                                   "127.0.0.1:" + std::to_string(m_relay->Port()),
                                   "127.0.0.1:" + std::to_string(m_dead), std::string("not required")})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;

    const fs::path picture = fs::path(VQ_E2E_PICTURE_DIR) / "report.png";
    fs::create_directories(picture.parent_path());
    fs::remove(picture);
    Browser({"--window-size=1100,1500", "--hide-scrollbars", "--screenshot=" + picture.string(),
             m_base + "/diagnostic?operation=conntest"});
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 1000u);
}

// A page of the report posts a form as the templates do: its script asks the session for the
// form token, and only a form with it uploads; the browser's own headers (its Origin under
// no-referrer, its fetch site) pass.
TEST_F(ReportBrowser, AFormWithTheSessionsTokenUploadsAndOneWithoutDoesNot) {
    const fs::path pages = m_install.Dir() / "vclient";
    const std::string form = "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
                             "<form id=\"f\" method=\"post\" action=\"/diagnostic\">"
                             "<input type=\"hidden\" name=\"operation\" value=\"postfile\">"
                             "<input type=\"hidden\" name=\"filename\" value=\"VqDebug.log\">"
                             "<input type=\"hidden\" name=\"csrf\"></form>";
    testenv::WriteFile(pages / "with-token.html", form + "<script src=\"with-token.js\"></script>\n");
    testenv::WriteFile(pages / "with-token.js",
                       "fetch('/vclient/session').then(r => r.json()).then(s => {\n"
                       "  const f = document.getElementById('f'); f.csrf.value = s.csrf; f.submit(); });\n");
    testenv::WriteFile(pages / "without-token.html", form + "<script src=\"without-token.js\"></script>\n");
    testenv::WriteFile(pages / "without-token.js", "document.getElementById('f').submit();\n");
    const std::string wait = "--virtual-time-budget=10000";

    Browser({"--dump-dom", m_address});
    const std::string refused = Browser({wait, "--dump-dom", m_base + "/vclient/without-token.html"});
    EXPECT_NE(refused.find("report-address"), std::string::npos) << refused;
    EXPECT_TRUE(m_install.Broker().RequestsFor("PostLog").empty());
    Browser({wait, "--dump-dom", m_base + "/vclient/with-token.html"});
    EXPECT_EQ(m_install.Broker().RequestsFor("PostLog").size(), 1u);
}

// The start page's button starts the check from script: the checks appear as they finish, then
// the report. A silent relay keeps the run going a few seconds (NetTimeout 3) so that a page
// dumped early shows the progress; a browser that has ended stops asking, and its run stops.
TEST_F(ReportBrowser, RunOnTheStartPageShowsTheChecksAsTheyFinishThenTheReport) {
    const testpeer::SilentPort silent;
    ASSERT_NE(silent.port, 0);
    const std::string live = "127.0.0.1:" + std::to_string(m_relay->Port());
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.port);
    ASSERT_TRUE(m_install.Broker().SetAnswer(
        "ProxyList", "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=2&kxproxies=" + live + ";" +
                         quiet + "\r\n"));
    // The staged start page clicks its own button once it has loaded, when its address asks.
    const fs::path pages = m_install.Dir() / "vclient";
    std::string start = peers::ReadText(pages / "index.html");
    start.replace(start.find("</body>"), 7, "<script src=\"/vclient/click-run.js\"></script>\n</body>");
    testenv::WriteFile(pages / "index.html", start);
    testenv::WriteFile(pages / "click-run.js", "if (location.hash === '#click') document.getElementById('run').click();\n");

    // The test's own session, to see when the server is free again.
    const std::string port = m_base.substr(m_base.rfind(':') + 1);
    const auto waitFree = [&] {
        // A new run is refused (409) while the one before goes; the bound only guards a hang.
        for (int i = 0; i < 300; ++i) {
            const std::string answer = Raw("GET /diagnostic?operation=proxyinfo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                           "\r\n" + m_cookie + "\r\n");
            if (answer.starts_with("HTTP/1.0 200 ")) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(OpenSession());

    Browser({"--dump-dom", m_address});
    ASSERT_TRUE(waitFree());
    const std::string early = "--virtual-time-budget=1500";
    const std::string whole = "--virtual-time-budget=60000";
    const std::string going = Browser({early, "--dump-dom", m_base + "/vclient/index.html#click"});
    // How far the run has come by then depends on the machine: the first check's row and the
    // running note must be there.
    for (const std::string& text : {std::string("<th scope=\"row\">Proxy</th>"), std::string("Checking")})
        EXPECT_NE(going.find(text), std::string::npos) << text << "\n" << going;
    EXPECT_EQ(going.find("Connectivity looks ok"), std::string::npos) << "the report is not there yet";

    const fs::path progress = fs::path(VQ_E2E_PICTURE_DIR) / "report-progress.png";
    const fs::path report = fs::path(VQ_E2E_PICTURE_DIR) / "report-run.png";
    fs::create_directories(progress.parent_path());
    for (const fs::path& picture : {progress, report}) fs::remove(picture);
    ASSERT_TRUE(waitFree());
    Browser({early, "--window-size=1000,900", "--hide-scrollbars", "--screenshot=" + progress.string(),
             m_base + "/vclient/index.html#click"});
    EXPECT_GT(fs::exists(progress) ? fs::file_size(progress) : 0, 1000u);

    ASSERT_TRUE(waitFree());
    const std::string done = Browser({whole, "--dump-dom", m_base + "/vclient/index.html#click"});
    for (const std::string& text :
         {std::string("Tembrix connectivity report"), std::string("Connectivity looks ok."), live, quiet,
          std::string("Tembrix <span>3.8</span>"), std::string("/diagnostic/result.json?run=")})
        EXPECT_NE(done.find(text), std::string::npos) << text << "\n" << done;
    ASSERT_TRUE(waitFree());
    Browser({whole, "--window-size=1100,1500", "--hide-scrollbars", "--screenshot=" + report.string(),
             m_base + "/vclient/index.html#click"});
    EXPECT_GT(fs::exists(report) ? fs::file_size(report) : 0, 1000u);
}

}  // namespace
