/*
 * Tests the base64 encoder in VqNetUtil and the UrlEscape helper. The encoder is checked against
 * known standard-alphabet outputs with padding. It is also checked at the buffer sizes where it
 * writes a terminator, skips it, or fails, along with the log line a failure leaves. UrlEscape is
 * checked for which characters pass through unchanged and for how much long inputs grow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/VqNetUtil.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// The vector's size is the capacity the encoder checks against. needed receives the encoded length
// without the terminator.
int Encode(const std::string& in, std::vector<char>& out, int* needed) {
    return VqNetUtil::Encode64(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()),
                               out.data(), static_cast<int>(out.size()), needed);
}

TEST(Encode64, StandardAlphabetAndPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"a", "YQ=="},         {"ab", "YWI="},
        {"abc", "YWJj"},   {"alice:s3cret", "YWxpY2U6czNjcmV0"},
        {std::string("\xff\xfe\x00", 3), "//4A"},  {"?" "?>", "Pz8+"},
    };
    for (const auto& [in, expected] : cases) {
        // The 'x' fill makes stray writes visible; 64 exceeds every expected length plus its
        // terminator here.
        std::vector<char> out(64, 'x');
        int needed = -1;
        ASSERT_EQ(Encode(in, out, &needed), 0);
        EXPECT_EQ(needed, static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(out.data()), expected);
    }
}

TEST(Encode64, TerminatorOnlyWhenThereIsRoomAndShortBufferFails) {
    testenv::ScopedWorkDir dir;
    // LogLevel=3 in the current folder, plus a fresh logger, makes the failure message land in
    // VqDebug.log.
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=3\n");
    VqLog::ReleaseInstance();
    int needed = 0;
    std::vector<char> out(128, 'x');
    // 93 bytes form 31 groups of three, so 31×4 = 124 characters; 128 leaves room, so the
    // terminator goes at 124 and nothing after it is touched.
    ASSERT_EQ(Encode(std::string(93, 'u'), out, &needed), 0);
    EXPECT_EQ(needed, 124);
    EXPECT_EQ(out[124], '\0');
    EXPECT_EQ(out[125], 'x');

    std::fill(out.begin(), out.end(), 'x');
    // 96 bytes give exactly 128 characters, which fills the buffer: it still succeeds, with no
    // terminator.
    ASSERT_EQ(Encode(std::string(96, 'u'), out, &needed), 0);
    EXPECT_EQ(needed, 128);
    EXPECT_NE(out[127], '\0');

    std::fill(out.begin(), out.end(), 'x');
    // 97 bytes need 33 groups, the last one padded, so 132 > 128: it returns -2 and still reports
    // 132.
    EXPECT_EQ(Encode(std::string(97, 'u'), out, &needed), -2);
    EXPECT_EQ(needed, 132);
    EXPECT_EQ(out[0], 'x');  // nothing written
    // The logger is released before its file is read.
    VqLog::ReleaseInstance();
    EXPECT_NE(testenv::ReadFile("VqDebug.log").find("VqNetUtil::Encode64 fails, short buffer for creds."),
              std::string::npos);
}

TEST(UrlEscape, LettersDigitsAndDotStayEverythingElseIsHex) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b-c.d", "a%20b%2Dc.d"},
        {"Server: squid/5.7\r", "Server%3A%20squid%2F5.7%0D"},
        {"util estbSocks 2", "util%20estbSocks%202"},
        {std::string("\xff\x01~_", 4), "%FF%01%7E%5F"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(UrlEscape(in), expected);
    // Each '&' becomes three characters, 2000×3 = 6000, with no length cap.
    EXPECT_EQ(UrlEscape(std::string(2000, '&')).size(), 6000u);
}

}  // namespace
