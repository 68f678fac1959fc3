/*
 * Checks that CurrentThreadId is positive, the same on repeated calls in one thread, and different
 * in a second thread.
 */
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(ThreadIdTest, EachThreadHasItsOwnSteadyId) {
    const int main = platform::CurrentThreadId();
    EXPECT_GT(main, 0);
    EXPECT_EQ(platform::CurrentThreadId(), main);
    int first = 0;
    int again = 0;
    // The thread is joined before first and again are read, so its writes to them are visible
    // here.
    std::thread([&] {
        first = platform::CurrentThreadId();
        again = platform::CurrentThreadId();
    }).join();
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, main);
}

}  // namespace
