/*
 * Tables of raw replies check the SOCKS reply readers. Each case gives the bytes received so far
 * and the verdict expected, so cut-off input is tested beside complete and refused replies.
 */
#include "runtime/net/SocksReply.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SocksReply, MethodChoice) {
    // Only version 5 with method 0 or 2 is accepted. Version 4 or method 0xff is Refused, and
    // fewer than two bytes is Short.
    const std::pair<Bytes, SocksReply::Method> cases[] = {
        {{5, 2}, SocksReply::Method::UserPass}, {{5, 0}, SocksReply::Method::None},
        {{5, 0xff}, SocksReply::Method::Refused}, {{4, 0}, SocksReply::Method::Refused},
        {{5}, SocksReply::Method::Short},       {{}, SocksReply::Method::Short},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(SocksReply::ReadMethod(bytes), expected);
}

TEST(SocksReply, LoginResult) {
    EXPECT_TRUE(SocksReply::AuthAccepted(Bytes{1, 0}));
    EXPECT_FALSE(SocksReply::AuthAccepted(Bytes{1, 1}));
    EXPECT_FALSE(SocksReply::AuthAccepted(Bytes{1, 2}));
    EXPECT_FALSE(SocksReply::AuthAccepted(Bytes{1}));
    EXPECT_FALSE(SocksReply::AuthAccepted(Bytes{}));
}

TEST(SocksReply, ConnectReplyLengthAndVerdict) {
    struct Case {
        Bytes bytes;
        std::size_t size;
        SocksReply::Connect verdict;
    };
    // The size is 4 header bytes, then the address, then 2 port bytes. Type 1 gives 4+4+2=10, type
    // 3 with a three-letter name gives 4+1+3+2=10, and type 4 gives 4+16+2=22. The size is 4 until
    // the header is in, 5 until a name's length byte is in, and 0 for an unknown type.
    const Case cases[] = {
        {{5, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 10, SocksReply::Connect::Granted},
        {{5, 0, 0, 1, 127, 0, 0, 1}, 10, SocksReply::Connect::Short},  // bound address cut off
        {{5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80}, 10, SocksReply::Connect::Granted},
        {{5, 0, 0, 3}, 5, SocksReply::Connect::Short},
        {Bytes{5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 22, SocksReply::Connect::Granted},
        {{5, 0, 0, 9, 0, 0}, 0, SocksReply::Connect::Short},  // unknown address type
        {{5, 5}, 4, SocksReply::Connect::Refused},
        {{5, 2, 0, 1, 0, 0, 0, 0, 0, 0}, 10, SocksReply::Connect::Refused},
        {{5}, 4, SocksReply::Connect::Short},
        {{}, 4, SocksReply::Connect::Short},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SocksReply::ConnectReplySize(c.bytes), c.size) << c.bytes.size();
        EXPECT_EQ(SocksReply::ReadConnect(c.bytes), c.verdict) << c.bytes.size();
    }
}

}  // namespace
