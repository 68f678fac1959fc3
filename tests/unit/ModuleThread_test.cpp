// A thread started by one module and joined by another: what its entry returns comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/ModuleThread.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace platform::modulethread;

void* ReturnsItsArgument(void* argument) { return argument; }

void* CountsAndEnds(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return nullptr;
}

TEST(ModuleThreadTest, JoinGivesWhatTheEntryReturned) {
    for (const std::intptr_t value : {std::intptr_t{0}, std::intptr_t{7}, std::intptr_t{-1}}) {
        const Handle thread = Start(ReturnsItsArgument, reinterpret_cast<void*>(value));
        ASSERT_NE(thread, 0u);
        EXPECT_EQ(Join(thread), value);
    }
}

TEST(ModuleThreadTest, ADetachedThreadRunsOn) {
    std::atomic<int> counter{0};
    const Handle thread = Start(CountsAndEnds, &counter);
    ASSERT_NE(thread, 0u);
    Detach(thread);
    const Handle second = Start(CountsAndEnds, &counter);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(Join(second), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(counter.load(), 2);
}

}  // namespace
