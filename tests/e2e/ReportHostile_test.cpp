// Hostile answers on the report page, in a real browser: the broker's relay count, its relay
// names and its status line each carry markup that would run script (retitle the
// page, or fetch a canary port of the test). The page must show each as text and run none of it.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/Flavor.h"
#include "tests/e2e/ReportBrowser.h"
#include "tests/unit/SilentPort.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
namespace fs = std::filesystem;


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
        m_address = e2e::ReportAddress(m_install);
        ASSERT_FALSE(m_address.empty()) << peers::Tail(m_install.Dir() / "corvane.out");
        m_base = e2e::ReportBase(m_address);
        Browser({"--dump-dom", m_address});
    }
    void TearDown() override {
        m_install.Corvane().Signal(SIGTERM);
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    }
    // One run that lets the page's scripts finish; the profile keeps the session.
    std::string Browser(std::vector<std::string> args) {
        args.insert(args.begin(), "--virtual-time-budget=5000");
        return e2e::Chromium(m_install.Dir() / "browser", args);
    }

    testpeer::SilentPort m_canary;  // a payload that ran would connect here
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
    EXPECT_FALSE(m_canary.Reached());
}

}  // namespace
