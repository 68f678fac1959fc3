// A peer's status text counts as success only when it is exactly "200", and its text never adds
// fields to the answer it is quoted into.
#include <gtest/gtest.h>

#include <string>

#include "dsclient/PeerStatus.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

TEST(PeerStatus, OnlyAnExact200Succeeds) {
    // StatusWord returns this for near misses of 200 such as " 200", "+200", "200 " and "0200".
    // Other failures give their leading number, as in "407 denied", or 0 when there is none.
    constexpr int kFallback = 421;
    struct Case {
        std::string text;
        bool ok;
        int word;
        std::string quoted;
    };
    // Quote percent-encodes '&', '=', CR and LF so a quoted status cannot add fields, while
    // spaces, '+' and letters pass unchanged.
    const Case cases[] = {
        {"200", true, 200, "200"},
        {"200&socket=0", true, 200, "200%26socket%3D0"},
        {"200\n&socket=0", true, 200, "200%0A%26socket%3D0"},
        {"200\r\n", true, 200, "200%0D%0A"},
        {" 200", false, kFallback, " 200"},
        {"+200", false, kFallback, "+200"},
        {"200 ", false, kFallback, "200 "},
        {"0200", false, kFallback, "0200"},
        {" 200&offset=3&socket=0", false, kFallback, " 200%26offset%3D3%26socket%3D0"},
        {"2000", false, 2000, "2000"},
        {"407&socket=0", false, 407, "407%26socket%3D0"},
        {"407 denied", false, 407, "407 denied"},
        {"garbage", false, 0, "garbage"},
        {"", false, 0, ""},
        {std::string("4\0" "04", 4), false, 4, "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(peerstatus::IsOk(c.text), c.ok);
        EXPECT_EQ(peerstatus::StatusWord(c.text, kFallback), c.word);
        EXPECT_EQ(peerstatus::Quote(c.text), c.quoted);
    }
}

}  // namespace
