// The connectivity report as a browser gets it from corvane: the owner's way in through the
// address with its token, runs of the diagnostic plug-in, the help redirect, and what the
// server refuses to anyone else (another user of the machine, another site's page).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>
#include <regex>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/unit/ScriptedPeer.h"
#include "tests/unit/SilentPort.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using e2e::Installation;

constexpr const char* kProtections[] = {
    "\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'\r\n",
    "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: no-referrer\r\n", "\r\nCache-Control: no-store\r\n",
    "\r\nX-Frame-Options: DENY\r\n"};
constexpr char kBusy[] = "A check is already running. Wait for it to finish, then run it again.";

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// How many connections reached a listener that never accepted them (it takes them now).
int Connections(const platform::sockets::OwnedSocket& listener) {
    int count = 0;
    for (pollfd p{listener.Get(), POLLIN, 0}; ::poll(&p, 1, 0) == 1; ++count)
        platform::UniqueFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return count;
}

// The field names of a JSON object's "values", in order.
std::vector<std::string> ValueNames(const std::string& json) {
    std::vector<std::string> names;
    const std::size_t from = json.find("\"values\": {");
    const std::size_t to = json.find("}, \"relays\"");
    if (from == std::string::npos || to == std::string::npos) return names;
    const std::string values = json.substr(from, to - from);
    static const std::regex name("[{,] \"([a-z_A-Z0-9]+)\": ");
    for (std::sregex_iterator it(values.begin(), values.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

std::string Head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); }
std::string Body(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The installation with the report's pages; corvane not started yet.
class ReportStage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_install.Stage({}, 5));
        std::filesystem::create_directories(m_install.Dir() / "vclient");
        std::filesystem::create_directories(m_install.Dir() / "doc" / "troubleshoot");
        testenv::WriteFile(m_install.Dir() / "vclient" / "index.html", "<!doctype html><title>start</title>\n");
        testenv::WriteFile(m_install.Dir() / "vclient" / "report.css", "p { margin: 0 }\n");
        testenv::WriteFile(m_install.Dir() / "vclient" / "diagoutput.htx", "<p>[%diagtag1%][%value1%]</p>\n");
        testenv::WriteFile(m_install.Dir() / "doc" / "troubleshoot" / "proxy.htm", "<p>proxy help</p>\n");
    }
    void TearDown() override {
        if (!m_running) return;
        m_install.Corvane().Signal(SIGTERM);
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    }
    bool Start(int reportPort) {
        std::ofstream(m_install.Dir() / "qix.ini", std::ios::app) << "ReportPort=" << reportPort << "\n";
        m_running = m_install.StartCorvane();
        return m_running;
    }
    std::filesystem::path AddressFile() const { return m_install.Dir() / "run" / "report-address"; }

    Installation m_install;
    bool m_running = false;
};

// corvane serving its report, and a browser that came in through the address.
class ReportPage : public ReportStage {
protected:
    void SetUp() override {
        ReportStage::SetUp();
        ASSERT_TRUE(Start(0)) << peers::Tail(m_install.Dir() / "corvane.out");
        std::smatch m;
        const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
        ASSERT_TRUE(std::regex_search(out, m, std::regex("corvane: report at (http://127\\.0\\.0\\.1:(\\d+)(/vclient/index\\.html\\?token=([0-9a-f]{48})))\n")))
            << out;
        m_address = m[1];
        m_port = std::stoi(m[2]);
        m_entry = m[3];
        m_token = m[4];
        const std::string entry = Get(m_entry);
        ASSERT_TRUE(entry.starts_with("HTTP/1.0 302 ")) << entry;
        EXPECT_NE(entry.find("\r\nLocation: /vclient/index.html\r\n"), std::string::npos) << entry;
        ASSERT_TRUE(std::regex_search(entry, m, std::regex("\r\nSet-Cookie: vqreport=([0-9a-f]{48}); Max-Age=43200; Path=/; HttpOnly; SameSite=Strict\r\n")))
            << entry;
        m_cookie = "Cookie: vqreport=" + m[1].str() + "\r\n";
        EXPECT_NE(m[1].str(), m_token);
        const std::string session = Get("/vclient/session", m_cookie);
        ASSERT_TRUE(std::regex_search(session, m, std::regex("\r\nContent-Type: application/json\r\n[^]*\r\n\r\n\\{\"csrf\":\"([0-9a-f]{48})\"\\}$")))
            << session;
        m_csrf = m[1];
    }
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }
    std::string Get(const std::string& target, const std::string& extra = "") {
        return testpeer::Exchange(m_port, "GET " + target + " HTTP/1.1\r\n" + Host() + extra + "\r\n");
    }
    std::string Post(const std::string& body, const std::string& extra = "", const std::string& path = "/diagnostic") {
        return testpeer::Exchange(m_port, "POST " + path + " HTTP/1.1\r\n" + Host() + m_cookie + extra +
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::string m_address, m_entry, m_token, m_cookie, m_csrf;
    int m_port = 0;
};

TEST_F(ReportPage, RunsOfTheDiagnosticAndTheHelp) {
    const std::string page = Get("/diagnostic?operation=brkhttp", m_cookie);
    EXPECT_TRUE(page.starts_with("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << page;
    EXPECT_EQ(Head(page).find("HTTP/1.0 200 OK\n"), std::string::npos) << "the module's own head is replaced";
    EXPECT_TRUE(Body(page).starts_with("<p>") && Body(page).ends_with("brkhttp=200</p>\n")) << page;
    // A form carries its token in a field or in a header; either runs, and the token is not
    // handed to the module.
    EXPECT_EQ(Post("operation=brkhttp&csrf=" + m_csrf), page);
    EXPECT_EQ(Post("operation=brkhttp", "X-CSRF-Token: " + m_csrf + "\r\n"), page);
    // A browser posts a page's own form under no-referrer with the origin "null".
    EXPECT_EQ(Post("operation=brkhttp&csrf=" + m_csrf, "Origin: null\r\nSec-Fetch-Site: same-origin\r\n"), page);
    EXPECT_EQ(m_install.DebugLog().find(m_csrf), std::string::npos);
    const std::string upload = Post("csrf=" + m_csrf + "&operation=postfile&filename=VqDebug.log");
    EXPECT_TRUE(Body(upload).ends_with("postfile=200</p>\n")) << upload;
    EXPECT_EQ(m_install.Broker().RequestsFor("PostLog").size(), 1u);

    const std::string help = Get("/diagnostic?operation=displayhelp&page=proxy.htm", m_cookie);
    EXPECT_TRUE(help.starts_with("HTTP/1.0 302 Found\r\n")) << help;
    EXPECT_NE(help.find("\r\nLocation: /doc/troubleshoot/proxy.htm\r\n"), std::string::npos) << help;
    EXPECT_EQ(Body(Get("/doc/troubleshoot/proxy.htm", m_cookie)), "<p>proxy help</p>\n");
    EXPECT_NE(Get("/diagnostic?operation=HTTP", m_cookie).find("nothing to show"), std::string::npos);
    EXPECT_EQ(Body(Get("/vclient/index.html", m_cookie)), "<!doctype html><title>start</title>\n");
    EXPECT_TRUE(Get("/").starts_with("HTTP/1.0 302 Found\r\n"));
}

TEST_F(ReportPage, WhatTheServerRefuses) {
    struct Case {
        std::string request;
        const char* status;
    };
    const std::string host = Host();
    const std::string cookie = m_cookie;
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const auto post = [&](const std::string& head, const std::string& body) {
        return "POST /diagnostic HTTP/1.1\r\n" + host + head + form + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    const std::string upload = "operation=postfile&filename=VqDebug.log";
    const Case cases[] = {
        // Without the session that the address gives, nothing of the owner's is served.
        {"GET /vclient/index.html HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /vclient/index.html?token=" + std::string(48, '0') + " HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /vclient/index.html?token= HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /vclient/session HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /doc/troubleshoot/proxy.htm HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /diagnostic?operation=proxyinfo HTTP/1.1\r\n" + host + "\r\n", "403"},
        {"GET /diagnostic?operation=proxyinfo HTTP/1.1\r\n" + host + "Cookie: vqreport=" + m_token + "\r\n\r\n", "403"},
        {post("", upload + "&csrf=" + m_csrf), "403"},
        // Nor to another site's page, even with the cookie (another port of 127.0.0.1 too).
        {"GET /diagnostic?operation=proxyinfo HTTP/1.1\r\nHost: evil.example:80\r\n" + cookie + "\r\n", "403"},
        {"GET /diagnostic?operation=proxyinfo HTTP/1.1\r\n" + host + cookie + "Origin: http://evil.example\r\n\r\n", "403"},
        {post(cookie + "Origin: http://127.0.0.1:" + std::to_string(m_port + 1) + "\r\n", upload + "&csrf=" + m_csrf), "403"},
        {"GET /diagnostic?operation=proxyinfo HTTP/1.1\r\n" + host + cookie + "Sec-Fetch-Site: same-site\r\n\r\n", "403"},
        // What changes something is a form with the session's token, never a link.
        {"GET /diagnostic?operation=conntest&notifybroker=1 HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        {"GET /diagnostic?operation=conntest&creds=ann%3Asecret HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        {"GET /diagnostic?" + upload + " HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        {"GET /diagnostic?operation=http%2CPostFile&filename=VqDebug.log HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        // The module reads 127 characters of its operation list: the cut names postfile.
        {"GET /diagnostic?operation=" + std::string(119, ',') + "postfilexyz&filename=VqDebug.log HTTP/1.1\r\n" + host +
             cookie + "\r\n",
         "405"},
        {post(cookie, upload), "403"},
        {post(cookie, upload + "&csrf=" + std::string(48, '0')), "403"},
        {post(cookie + "X-CSRF-Token: " + m_token + "\r\n", upload), "403"},
        {"POST /diagnostic HTTP/1.1\r\n" + host + cookie + form + "\r\n" + upload + "&csrf=" + m_csrf, "411"},
        {post(cookie, upload + "&csrf=" + m_csrf + "&x=" + std::string(9000, 'x')), "413"},
        {"PUT /diagnostic HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        // Files outside the pages, and what is not HTTP.
        {"GET /vclient/../qix.ini HTTP/1.1\r\n" + host + cookie + "\r\n", "404"},
        {"GET /vclient/diagoutput.htx HTTP/1.1\r\n" + host + cookie + "\r\n", "404"},
        {"GET /qix.ini HTTP/1.1\r\n" + host + cookie + "\r\n", "404"},
        {"GET /vclient/index.html HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'x') + "\r\n\r\n", "431"},
        {"garbage\r\n\r\n", "400"},
        {" /vclient/index.html HTTP/1.1\r\n" + host + cookie + "\r\n", "400"},
        // The style sheet holds nothing of the owner's: anyone may have it.
        {"GET /vclient/report.css HTTP/1.1\r\n" + host + "\r\n", "200"},
    };
    std::string refusal;
    for (const Case& c : cases) {
        const std::string answer = testpeer::Exchange(m_port, c.request);
        const std::string line = c.request.substr(0, c.request.find("\r\n"));
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.0 ") + c.status + " ")) << line << "\n" << answer;
        for (const char* header : kProtections) EXPECT_NE(Head(answer).find(header), std::string::npos) << line << header;
        if (std::string_view(c.status) != "403") continue;
        // One refusal whatever its reason: it tells the owner where the address is.
        if (refusal.empty()) refusal = answer;
        EXPECT_EQ(answer, refusal) << line;
    }
    EXPECT_NE(refusal.find(AddressFile().string()), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("corvane's output"), std::string::npos) << refusal;
    EXPECT_TRUE(m_install.Broker().RequestsFor("PostLog").empty());
    EXPECT_TRUE(m_install.Broker().RequestsFor("ReportDiagnostics").empty());
}

TEST_F(ReportPage, ARunWhileAnotherIsGoingIsToldAtOnce) {
    // The web site of the check answers nothing: the first run waits for it (NetTimeout 5 s).
    const testpeer::SilentPort silent;
    ASSERT_NE(silent.port, 0);
    std::ofstream(m_install.Dir() / "qix.ini", std::ios::app) << "DiagWebHost=127.0.0.1\nDiagWebPort=" << silent.port << "\n";
    auto first = std::async(std::launch::async, [&] { return Get("/diagnostic?operation=http", m_cookie); });
    pollfd p{silent.fd.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "the first run reached the web site";

    const std::string second = Get("/diagnostic?operation=brkhttp", m_cookie);
    EXPECT_TRUE(second.starts_with("HTTP/1.0 409 ")) << second;
    EXPECT_NE(second.find(kBusy), std::string::npos) << second;
    EXPECT_EQ(Post("operation=brkhttp&csrf=" + m_csrf), second);
    EXPECT_TRUE(Get("/vclient/index.html", m_cookie).starts_with("HTTP/1.0 200 ")) << "pages are served meanwhile";
    EXPECT_TRUE(first.get().starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(Get("/diagnostic?operation=brkhttp", m_cookie).starts_with("HTTP/1.0 200 OK\r\n")) << "and then it is free";
}

TEST_F(ReportPage, TheAddressIsForItsOwnerAlone) {
    struct stat st {};
    ASSERT_EQ(::stat(AddressFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(peers::ReadText(AddressFile()), m_address + "\n");
    EXPECT_EQ(m_install.DebugLog().find(m_token), std::string::npos);
    // Sessions are few: the oldest goes when more browsers come in, and its cookie then opens nothing.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(Get(m_entry).starts_with("HTTP/1.0 302 "));
    EXPECT_TRUE(Get("/vclient/index.html", m_cookie).starts_with("HTTP/1.0 403 "));

    m_install.Corvane().Signal(SIGTERM);
    EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    m_running = false;
    EXPECT_FALSE(std::filesystem::exists(AddressFile())) << "the address goes with the server";
}

TEST_F(ReportPage, ASilentClientIsDroppedAndHoldsUpNobody) {
    platform::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = Loopback(m_port);
    ASSERT_EQ(::connect(silent.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    testpeer::SendText(silent.Get(), "GET /vclient/index.html HTTP/1.1\r\nHost: ");
    // Served while the other one has not finished its head.
    EXPECT_TRUE(Get("/vclient/index.html", m_cookie).starts_with("HTTP/1.0 200 OK\r\n"));
    // Its head never ends: it gets 408 once the head limit (10 s) has passed, and the connection
    // closes. The wait here is longer than that limit.
    ASSERT_TRUE(testpeer::WaitReadable(silent.Get(), 30'000));
    EXPECT_TRUE(testpeer::ReadUntil(silent.Get(), "", 1 << 16).starts_with("HTTP/1.0 408 "));
}

TEST_F(ReportStage, ATakenReportPortIsSaidPlainlyAndTheHostRunsOn) {
    const testpeer::SilentPort other;
    const int taken = other.port;
    ASSERT_NE(taken, 0);
    ASSERT_TRUE(Start(taken)) << peers::Tail(m_install.Dir() / "corvane.out");
    const std::string line = "corvane: the report port " + std::to_string(taken) +
                             " is taken by another program; no report is served (ReportPort=0 picks a free port)";
    const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("report at"), std::string::npos) << out;
    EXPECT_NE(m_install.DebugLog().find(line), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(AddressFile()));
    EXPECT_TRUE(m_install.Corvane().Alive());
}

TEST_F(ReportPage, VqdiagPrintsTheReportAndSaysWhetherItIsOk) {
    std::filesystem::copy_file(std::string(VQ_SOURCE_DIR) + "/install/vclient/vqdiag.htx",
                               m_install.Dir() / "vclient" / "vqdiag.htx");
    const std::string site = "DiagWebHost=127.0.0.1\nDiagWebPort=";
    struct Case {
        int webPort;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {m_install.Broker().Port(), {}, 0,
         {"Web site 127.0.0.1      pass", "Broker (plain)          pass", "Broker (secure)         pass",
          "Proxy                   None", "Diagnosis: Connectivity looks ok."}},
        {peers::FreePort(), {"--json"}, 1,
         {"{\"ok\": false, \"diagnosis\": \"Connectivity looks ok to Broker, although not to specified HTTP server.",
          "\"broker_secure_success\": \"Successful\""}},
    };
    for (const Case& c : cases) {
        std::string ini = peers::ReadText(m_install.Dir() / "qix.ini");
        ini.resize(std::min(ini.find(site), ini.size()));
        testenv::WriteFile(m_install.Dir() / "qix.ini", ini + site + std::to_string(c.webPort) + "\n");
        std::vector<std::string> argv{VQ_VQDIAG};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = m_install.StartProgram(argv, "vqdiag.out");
        const auto result = m_install.Finish(run, "vqdiag.out");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const std::string& line : c.lines) EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        std::filesystem::remove(m_install.Dir() / "vqdiag.out");
    }
}

// A run started from the start page's script: its checks are there while it goes, then its
// report, and the same result as text and as the JSON that vqdiag prints.
TEST_F(ReportPage, AStartedRunShowsItsChecksThenItsReportAsPageTextAndJson) {
    for (const char* page : {"httpdiagnostic.htx", "vqdiag.htx"})
        std::filesystem::copy_file(std::string(VQ_SOURCE_DIR) + "/install/vclient/" + page,
                                   m_install.Dir() / "vclient" / page);
    std::ofstream(m_install.Dir() / "qix.ini", std::ios::app)
        << "DiagWebHost=127.0.0.1\nDiagWebPort=" << m_install.Broker().Port() << "\n";
    struct Refused {
        std::string answer;
        const char* status;
    };
    const Refused refused[] = {
        {Post("operation=conntest", "", "/diagnostic/start"), "403"},
        {Post("operation=conntest&csrf=" + std::string(48, '0'), "", "/diagnostic/start"), "403"},
        {Get("/diagnostic/start?operation=conntest", m_cookie), "405"},
        {Get("/diagnostic/progress?run=0123456789abcdef", m_cookie), "404"},
        {Get("/diagnostic/result?run=0123456789abcdef", m_cookie), "404"},
        {Get("/diagnostic/progress?run=0123456789abcdef"), "403"},
    };
    for (const Refused& r : refused)
        EXPECT_TRUE(r.answer.starts_with(std::string("HTTP/1.0 ") + r.status + " ")) << r.status << "\n" << r.answer;

    const std::string started = Post("operation=conntest&csrf=" + m_csrf, "", "/diagnostic/start");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started, m, std::regex("\r\nContent-Type: application/json\r\n[^]*\r\n\r\n"
                                                         "\\{\"run\":\"([0-9a-f]{16})\"\\}$")))
        << started;
    const std::string run = m[1];
    std::string progress;
    // Each answer says whether the run has ended; the bound only guards against a hang.
    for (int i = 0; i < 600 && progress.find("\"done\":true") == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progress = Body(Get("/diagnostic/progress?run=" + run, m_cookie));
    }
    for (const char* row :
         {"{\"check\":\"Proxy\",\"result\":\"none\",\"reason\":\"\"}",
          "{\"check\":\"Web site 127.0.0.1\",\"result\":\"passed\",\"reason\":\"\"}",
          "{\"check\":\"Broker (http)\",\"result\":\"passed\",\"reason\":\"\"}",
          "{\"check\":\"Broker secure (https)\",\"result\":\"passed\",\"reason\":\"\"}"})
        EXPECT_NE(progress.find(row), std::string::npos) << row << "\n" << progress;
    EXPECT_TRUE(progress.starts_with("{\"run\":\"" + run + "\",\"done\":true,\"rows\":[")) << progress;

    const std::string page = Get("/diagnostic/result?run=" + run, m_cookie);
    EXPECT_TRUE(page.starts_with("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << page;
    for (const std::string& text : {"<code id=\"run-id\">" + run + "</code>", std::string("Tembrix <span>3.8</span>"),
                                   "/diagnostic/result.json?run=" + run, std::string("Connectivity looks ok.")})
        EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(page, std::regex("<span>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC</span>")));

    const std::string text = Get("/diagnostic/result.txt?run=" + run, m_cookie);
    EXPECT_TRUE(text.starts_with("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n")) << text;
    EXPECT_NE(text.find("Broker (plain)          pass"), std::string::npos) << text;
    const std::string json = Body(Get("/diagnostic/result.json?run=" + run, m_cookie));
    EXPECT_TRUE(json.starts_with("{\"ok\": true, \"diagnosis\": \"Connectivity looks ok.")) << json;
    EXPECT_NE(json.find("\"run_id\": \"" + run + "\", "), std::string::npos) << json;
    EXPECT_NE(json.find("\"product_version\": \"3.8\", "), std::string::npos) << json;
    // vqdiag prints the same object for its own run.
    auto vqdiag = m_install.StartProgram({VQ_VQDIAG, "--json"}, "vqdiag.out");
    const auto printed = m_install.Finish(vqdiag, "vqdiag.out");
    EXPECT_EQ(printed.exitCode, 0) << printed.output;
    EXPECT_FALSE(ValueNames(json).empty());
    EXPECT_EQ(ValueNames(printed.output), ValueNames(json)) << printed.output << "\n" << json;
}

// A browser that goes away stops its run at the next step: one that closes its connection at
// once, and one whose page stops asking for the progress. The relays are silent and the run's
// time long, so a run that went on would reach every relay; the next run is taken as soon as
// the abandoned one has stopped.
TEST_F(ReportPage, ARunWhoseBrowserLeftStopsAtItsNextStep) {
    constexpr int kRelays = 16;
    std::vector<testpeer::SilentPort> relays(kRelays);
    std::string list;
    for (const auto& relay : relays) {
        ASSERT_NE(relay.port, 0);
        list += (list.empty() ? "" : ";") + std::string("127.0.0.1:") + std::to_string(relay.port);
    }
    ASSERT_TRUE(m_install.Broker().SetAnswer(
        "ProxyList", "StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=numkxproxies=16&kxproxies=" + list + "\r\n"));
    // A relay's test outlasts the progress gap (5 s): the run is given up while the first
    // relays are in flight, and a request in flight is never cut short.
    std::string settings = peers::ReadText(m_install.Dir() / "qix.ini");
    settings.replace(settings.find("NetTimeout=5"), 12, "NetTimeout=10");
    testenv::WriteFile(m_install.Dir() / "qix.ini", settings + "ReportRunTimeout=120\nDiagWebHost=127.0.0.1\nDiagWebPort=" +
                                                        std::to_string(m_install.Broker().Port()) + "\n");
    enum class Leaves { ClosesAtOnce, StopsPolling };
    struct Case {
        Leaves how;
        std::size_t maxBrokerRequests;  // made by the run after the browser left
        int maxRelayConnections;        // the relay tests in flight when it left
    };
    const Case cases[] = {{Leaves::ClosesAtOnce, 1, 0}, {Leaves::StopsPolling, 0, 8}};
    for (const Case& c : cases) {
        const std::size_t logged = m_install.DebugLog().size();
        std::size_t atLeave = m_install.Broker().Requests().size();
        if (c.how == Leaves::ClosesAtOnce) {
            platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in a = Loopback(m_port);
            ASSERT_EQ(::connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
            testpeer::SendText(s.Get(), "GET /diagnostic?operation=conntest HTTP/1.1\r\n" + Host() + m_cookie + "\r\n");
        } else {
            ASSERT_TRUE(Post("operation=conntest&csrf=" + m_csrf, "", "/diagnostic/start").starts_with("HTTP/1.0 200 "));
            // The run has reached the relays; from here nobody asks for its progress.
            pollfd p{relays[0].fd.Get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 20'000), 1);
            atLeave = m_install.Broker().Requests().size();
        }
        // The abandoned run notices that its reader has gone (it may not have begun yet when the
        // client closes: the bound only guards a hang).
        const std::string gone = "the page's reader has gone; the remaining checks are skipped";
        bool noticed = false;
        for (int i = 0; i < 600 && !noticed; ++i) {
            noticed = m_install.DebugLog().substr(logged).find(gone) != std::string::npos;
            if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(noticed);
        // The next run is refused while the abandoned one goes; the bound only guards a hang.
        std::string next;
        for (int i = 0; i < 600; ++i) {
            next = Get("/diagnostic?operation=proxyinfo", m_cookie);
            if (!next.starts_with("HTTP/1.0 409 ")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(next.starts_with("HTTP/1.0 200 ")) << next;
        EXPECT_LE(m_install.Broker().Requests().size() - atLeave, c.maxBrokerRequests);
        int reached = 0;
        for (const auto& relay : relays) reached += Connections(relay.fd);
        EXPECT_LE(reached, c.maxRelayConnections);
    }
}

}  // namespace
