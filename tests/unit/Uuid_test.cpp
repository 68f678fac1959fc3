// UUIDs from the system's random source and clock, in the layout and text readers expect.
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// The version sits in the high nibble of byte 6. The variant sits in the top two bits of byte 8,
// which must be binary 10.
int Version(const platform::Uuid& u) { return u[6] >> 4; }
bool Rfc4122Variant(const platform::Uuid& u) { return (u[8] & 0xC0) == 0x80; }

TEST(Uuid, RandomOnesAreVersion4AndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto u = platform::MakeRandomUuid();
        ASSERT_TRUE(u);
        EXPECT_EQ(Version(*u), 4);
        EXPECT_TRUE(Rfc4122Variant(*u));
        // Uniqueness is checked through the text form, so distinct UUIDs must also give distinct
        // strings.
        EXPECT_TRUE(seen.insert(platform::UuidToString(*u)).second);
    }
}

TEST(Uuid, TimeOnesCarryTheNodeAndTheClock) {
    const auto node = platform::MakeRandomNode();
    ASSERT_TRUE(node);
    EXPECT_EQ((*node)[0] & 0x01, 1) << "a random node is marked as no hardware address";
    const auto u = platform::MakeTimeUuid(*node);
    ASSERT_TRUE(u);
    EXPECT_EQ(Version(*u), 1);
    EXPECT_TRUE(Rfc4122Variant(*u));
    // The six node bytes fill bytes 10 to 15.
    EXPECT_TRUE(std::equal(node->begin(), node->end(), u->begin() + 10));
    // The 60-bit count of 100 ns since 1582-10-15 is within a minute of now.
    const std::uint64_t stamp = (std::uint64_t{u->at(6) & 0x0Fu} << 56) | (std::uint64_t{u->at(7)} << 48) |
                                (std::uint64_t{u->at(4)} << 40) | (std::uint64_t{u->at(5)} << 32) |
                                (std::uint64_t{u->at(0)} << 24) | (std::uint64_t{u->at(1)} << 16) |
                                (std::uint64_t{u->at(2)} << 8) | u->at(3);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The offset moves the Unix-epoch count to the 1582 start the stamp uses. The stamp was
    // assembled high to low from byte 6's low nibble and byte 7, then bytes 4-5, then bytes 0-3.
    const std::uint64_t expected =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
        0x01B21DD213814000ULL;
    // The UUID is made before now is read, so the difference is not negative. A limit of
    // 600,000,000 units of 100 ns is 60 s.
    EXPECT_LT(expected - stamp, 600'000'000ULL);
}

TEST(Uuid, TextIsLowercase8_4_4_4_12) {
    platform::Uuid u{};
    // Bytes 0xA0 to 0xAF print as a0 to af, split by dashes into groups of 4, 2, 2, 2 and 6 bytes.
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(platform::UuidToString(u), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

}  // namespace
