// The connectivity report as a browser gets it from corvane: the start page, runs of the
// diagnostic plug-in, the help redirect, and what a local web server must refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/unit/ScriptedPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using e2e::Installation;

// One request on a fresh connection; everything the server sent until it closed.
std::string Fetch(int port, const std::string& request) {
    platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
    testpeer::SendText(s.Get(), request);
    return testpeer::ReadUntil(s.Get(), "", 1 << 20);
}

class ReportPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_install.Stage({}, 5));
        std::ofstream(m_install.Dir() / "qix.ini", std::ios::app) << "ReportPort=0\n";
        std::filesystem::create_directories(m_install.Dir() / "vclient");
        std::filesystem::create_directories(m_install.Dir() / "doc" / "troubleshoot");
        testenv::WriteFile(m_install.Dir() / "vclient" / "index.html", "<!doctype html><title>start</title>\n");
        testenv::WriteFile(m_install.Dir() / "vclient" / "diagoutput.htx", "<p>[%diagtag1%][%value1%]</p>\n");
        testenv::WriteFile(m_install.Dir() / "doc" / "troubleshoot" / "proxy.htm", "<p>proxy help</p>\n");
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
        std::smatch m;
        const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
        ASSERT_TRUE(std::regex_search(out, m, std::regex("report at http://127\\.0\\.0\\.1:(\\d+)/"))) << out;
        m_port = std::stoi(m[1]);
        const std::string start = Get("/vclient/index.html");
        ASSERT_TRUE(std::regex_search(start, m, std::regex("Set-Cookie: vqreport=([0-9a-f]+); Max-Age=43200; Path=/; HttpOnly; SameSite=Strict")))
            << start;
        m_cookie = "vqreport=" + m[1].str();
    }
    void TearDown() override {
        m_install.Corvane().Signal(SIGTERM);
        EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Get(const std::string& target, const std::string& extra = "") {
        return Fetch(m_port, "GET " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + extra + "\r\n");
    }

    Installation m_install;
    int m_port = 0;
    std::string m_cookie;
};

TEST_F(ReportPage, RunsOfTheDiagnosticAndTheHelp) {
    const std::string cookie = "Cookie: " + m_cookie + "\r\n";
    const std::string page = Get("/diagnostic?operation=brkhttp", cookie);
    EXPECT_EQ(page, "HTTP/1.0 200 OK\nContent-Type: text/html\r\n\r\n<p>&brkhttp=200</p>\n");
    const std::string help = Get("/diagnostic?operation=displayhelp&page=proxy.htm", cookie);
    EXPECT_TRUE(help.starts_with("HTTP/1.0 302 Found\r\n")) << help;
    EXPECT_NE(help.find("\r\nLocation: /doc/troubleshoot/proxy.htm\r\n"), std::string::npos) << help;
    EXPECT_NE(Get("/doc/troubleshoot/proxy.htm").find("\r\n\r\n<p>proxy help</p>\n"), std::string::npos);
    EXPECT_NE(Get("/diagnostic?operation=HTTP", cookie).find("nothing to show"), std::string::npos);
    EXPECT_TRUE(Get("/").starts_with("HTTP/1.0 302 Found\r\n"));

    // Runs wait their turn; none is lost.
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return Get("/diagnostic?operation=brkhttp", cookie); }));
    for (auto& run : runs) EXPECT_EQ(run.get(), page);
}

TEST_F(ReportPage, WhatALocalServerRefuses) {
    struct Case {
        std::string request;
        const char* status;
    };
    const std::string host = "Host: " + Host() + "\r\n";
    const std::string cookie = "Cookie: " + m_cookie + "\r\n";
    const Case cases[] = {
        {"GET /diagnostic?operation=postfile HTTP/1.1\r\n" + host + "\r\n", "403"},  // no start page first
        {"GET /diagnostic?operation=http HTTP/1.1\r\nHost: evil.example:80\r\n" + cookie + "\r\n", "403"},
        {"GET /diagnostic?operation=http HTTP/1.1\r\n" + host + cookie + "Origin: http://evil.example\r\n\r\n", "403"},
        {"POST /diagnostic?operation=http HTTP/1.1\r\n" + host + cookie + "\r\n", "405"},
        {"GET /vclient/../qix.ini HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"GET /vclient/diagoutput.htx HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"GET /qix.ini HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"GET /vclient/index.html HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'x') + "\r\n\r\n", "431"},
        {"garbage\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        const std::string answer = Fetch(m_port, c.request);
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.0 ") + c.status + " ")) << c.request.substr(0, 80) << "\n" << answer;
    }
    EXPECT_TRUE(m_install.Broker().RequestsFor("PostLog").empty());
}

TEST_F(ReportPage, ASilentClientIsDroppedAndHoldsUpNobody) {
    platform::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    ASSERT_EQ(::connect(silent.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    testpeer::SendText(silent.Get(), "GET /vclient/index.html HTTP/1.1\r\nHost: ");
    // Served while the other one has not finished its head.
    EXPECT_TRUE(Get("/vclient/index.html").starts_with("HTTP/1.0 200 OK\r\n"));
    // Its head never ends: it gets 408 once the head limit (10 s) has passed, and the connection
    // closes. The wait here is longer than that limit.
    ASSERT_TRUE(testpeer::WaitReadable(silent.Get(), 30'000));
    EXPECT_TRUE(testpeer::ReadUntil(silent.Get(), "", 1 << 16).starts_with("HTTP/1.0 408 "));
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

}  // namespace
