// The status-line and header-line scans over received answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestEnv.h"
#include "runtime/Flavor.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// The cases show a case-sensitive match that may begin inside a longer name (X-Server). The result
// keeps the '\r' but stops at '\n', and runs to the end of text when there is no line end. A text
// holding only the name gives none.
TEST(HeaderLine, FindsTheLine) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::string> line;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nServer: squid/5.7\r\nVia: x\r\n\r\n", "Server", "Server: squid/5.7\r"},
        {"HTTP/1.0 200 OK\r\nVia: 1.1 proxy\r\n", "Via", "Via: 1.1 proxy\r"},
        {"HTTP/1.0 200 OK\r\nserver: lower\r\n", "Server", std::nullopt},
        {"X-Server: inside\r\n", "Server", "Server: inside\r"},
        {"Server: no line end", "Server", "Server: no line end"},
        {"Server", "Server", std::nullopt},
        {"", "Server", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetHeaderLine(c.text, c.name), c.line);
    }
    // Null text gives no line rather than failing.
    EXPECT_EQ(GetHeaderLine(nullptr, "Server"), std::nullopt);
}

// The stored status stops at "\r\n" or a bare "\n" and holds at most 127 characters. A
// 300-character line is cut to 127, and one of 126 is kept whole. A leading line feed stores an
// empty string, not null.
TEST(LastStatus, KeepsTheFirstLine) {
    const std::string longLine(300, 'x');
    struct Case {
        std::string text;
        std::string status;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n",
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"HTTP/1.0 403 Forbidden", "HTTP/1.0 403 Forbidden"},
        {longLine + "\r\n", longLine.substr(0, 127)},
        {longLine, longLine.substr(0, 127)},
        {std::string(126, 'y') + "\r\n", std::string(126, 'y')},
        {"\nrest", ""},
        {"ab\n", "ab"},  // a bare line feed takes no character with it
        {"ab\r\n", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        VqNetUtil util;
        util.SetLastStatus(c.text.c_str());
        ASSERT_NE(util.GetLastStatus(), nullptr);
        EXPECT_EQ(std::string(util.GetLastStatus()), c.status);
    }
    // A fresh object has no status, and setting null clears one stored before.
    VqNetUtil util;
    EXPECT_EQ(util.GetLastStatus(), nullptr);
    util.SetLastStatus("HTTP/1.0 502 Bad\r\n");
    util.SetLastStatus(nullptr);
    EXPECT_EQ(util.GetLastStatus(), nullptr);
}

}  // namespace
