// Hostile answers on the report page, in a real browser: the broker's relay count, its relay
// names and its status line each carry markup that would run script (retitle the
// page, or fetch a canary port of the test). The page must show each as text and run none of it.
#include <poll.h>

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/unit/ScriptedPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
namespace fs = std::filesystem;

constexpr auto kBrowserLimit = 90s;

// A listening socket on a free loopback port.
struct Listener {
    platform::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd.Get(), 16);
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Someone connected (and was never accepted): a payload ran.
    bool Touched() const {
        pollfd p{fd.Get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
};

class ReportHostile : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string fetch = "fetch('http://127.0.0.1:" + std::to_string(m_canary.port) + "/')";
        m_countPayload = "2<script>document.title+'" + fetch + "'</script>";
        m_relayPayload = "<b>r</b>";
        m_statusPayload = "HTTP/1.1 500 <svg/onload=" + fetch + ">";
        ASSERT_TRUE(m_install.Stage({}, 3));
        std::ofstream(m_install.Dir() / "qix.ini", std::ios::app)
            << "ReportPort=0\nDiagWebHost=127.0.0.1\nDiagWebPort=" << m_install.Broker().Port() << "\n";
        fs::copy(fs::path(VQ_SOURCE_DIR) / "install" / "vclient", m_install.Dir() / "vclient");
        ASSERT_TRUE(m_install.Broker().SetAnswer(
            "ProxyList", "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=" + m_countPayload +
                             "&kxproxies=" + m_relayPayload + ":1;127.0.0.1:1\r\n"));
        ASSERT_TRUE(m_install.Broker().SetAnswer("CheckConnection",
                                                 m_statusPayload + "\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
        const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
        const std::string said = "corvane: report at ";
        const auto at = out.find(said + "http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << out;
        m_address = out.substr(at + said.size(), out.find('\n', at) - at - said.size());
        m_base = m_address.substr(0, m_address.find("/vclient/"));
        Browser({"--dump-dom", m_address});
    }
    void TearDown() override {
        m_install.Corvane().Signal(SIGTERM);
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    }
    // One headless run that lets the page's scripts finish; the profile keeps the session.
    std::string Browser(std::vector<std::string> args) {
        std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                      "--user-data-dir=" + (m_install.Dir() / "browser").string(),
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
                                      "--virtual-time-budget=5000",
                                      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path out = m_install.Dir() / "browser.out";
        fs::remove(out);
        auto run = peers::Process::Start(argv, out);
        if (!run) return {};
        run->WaitExit(kBrowserLimit);
        return peers::ReadText(out);
    }

    Listener m_canary;
    Installation m_install;
    std::string m_countPayload, m_relayPayload, m_statusPayload;
    std::string m_address, m_base;
};

// The DOM as chromium serialises it: text shows "<" as "&lt;", an element as "<".
std::string AsText(const std::string& s) {
    std::string out;
    for (const char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

TEST_F(ReportHostile, PeersMarkupIsShownAsTextAndRunsNothing) {
    struct Case {
        const char* page;
        std::string title;
        std::vector<std::string> texts;  // payloads that must be on the page as text
    };
    const Case cases[] = {
        {"/diagnostic?operation=conntest", "Tembrix connectivity report",
         {m_countPayload, m_relayPayload + ":1"}},
        {"/diagnostic?operation=kxproxy", "Tembrix diagnostic result", {m_relayPayload + ":1"}},
        {"/diagnostic?operation=brkhttp&template=diagoutput.htx", "Tembrix diagnostic result", {m_statusPayload}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string dom = Browser({"--dump-dom", m_base + c.page});
        EXPECT_NE(dom.find("<title>" + c.title + "</title>"), std::string::npos) << dom;
        for (const std::string& text : c.texts) {
            // Single quotes may come back as they are or as a reference: compare without them.
            std::string shown = AsText(text);
            EXPECT_NE(dom.find(shown.substr(0, shown.find('\''))), std::string::npos) << shown << "\n" << dom;
        }
        for (const char* element : {"<b>r</b>", "<svg", "<script>document"})
            EXPECT_EQ(dom.find(element), std::string::npos) << element;
    }
    EXPECT_FALSE(m_canary.Touched());
}

}  // namespace
