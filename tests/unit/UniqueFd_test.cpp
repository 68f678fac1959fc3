// A descriptor is closed once, by whoever owns it last, and WriteAll writes all or says it
// could not.
#include "platform/UniqueFd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/WriteAll.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

TEST(UniqueFd, WritesEverythingAndClosesOnce) {
    const testenv::ScopedWorkDir dir;
    // More than one write takes, and no line breaks: a descriptor in text mode on Windows
    // would widen them.
    std::string data(4 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    platform::UniqueFd out(::open("data", O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(out.Valid());
    EXPECT_TRUE(platform::WriteAll(out.Get(), data));

    platform::UniqueFd owner(std::move(out));
    EXPECT_FALSE(out.Valid());
    EXPECT_TRUE(owner.Close());
    EXPECT_FALSE(owner.Close());
    EXPECT_EQ(testenv::ReadFile("data"), data);
    // Nothing holds it open any more: Windows would refuse to remove it otherwise.
    EXPECT_TRUE(std::filesystem::remove("data"));
}

TEST(UniqueFd, AWriteThatCannotBeDoneIsReported) {
    const testenv::ScopedWorkDir dir;
    testenv::WriteFile("data", "kept");
    {
        const platform::UniqueFd in(::open("data", O_RDONLY));
        ASSERT_TRUE(in.Valid());
        EXPECT_FALSE(platform::WriteAll(in.Get(), "more"));
        EXPECT_TRUE(platform::WriteAll(in.Get(), ""));
    }
    EXPECT_EQ(testenv::ReadFile("data"), "kept");
    EXPECT_TRUE(std::filesystem::remove("data"));
}

}  // namespace
