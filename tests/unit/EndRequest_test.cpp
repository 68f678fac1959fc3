// The end of a long-running program, asked for from another thread.
#include "platform/EndRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

TEST(EndRequest, AnAskFromAnotherThreadEndsTheWaitAndAnEarlierAskIsKept) {
    auto end = platform::EndRequest::Install();
    ASSERT_TRUE(end);
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        end->Wait();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited);
    end->Ask();
    waiter.join();
    EXPECT_TRUE(waited);
    // Asked before the wait: the wait returns at once.
    end->Wait();
}

}  // namespace
