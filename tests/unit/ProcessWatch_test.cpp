// The process watch: a process that ends, or a wake-up, ends the wait; nothing else does.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/ProcessWatch.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using platform::ProcessHandle;
using platform::ProcessWatch;
using Outcome = ProcessWatch::Outcome;

constexpr std::chrono::milliseconds kLong{20'000};
constexpr std::chrono::milliseconds kShort{50};

// A helper that says its pid and ends when its input ends.
struct Child {
    testenv::ChildProcess process{{std::string(VQ_TEST_BIN_DIR) + "/socket_adopter"}};
    pid_t pid = 0;

    Child() {
        const std::string line = process.ReadLine();
        if (line.rfind("pid ", 0) == 0) pid = static_cast<pid_t>(std::stol(line.substr(4)));
    }
};

TEST(ProcessWatchTest, AChildThatEndsEndsTheWaitAndStaysEnded) {
    Child child;
    ASSERT_GT(child.pid, 0);
    const ProcessHandle process = ProcessHandle::Open(child.pid);
    ASSERT_TRUE(process);
    EXPECT_EQ(process.Id(), child.pid);
    EXPECT_FALSE(process.HasEnded());
    const ProcessHandle copy = process.Duplicate();
    ASSERT_TRUE(copy);

    auto watch = ProcessWatch::Create();
    ASSERT_TRUE(watch);
    const std::vector<const ProcessHandle*> both{&process, &copy};
    EXPECT_EQ(watch->Wait(both, kShort), Outcome::TimedOut);

    child.process.CloseStdin();
    EXPECT_EQ(watch->Wait(both, kLong), Outcome::Ended);
    EXPECT_TRUE(process.HasEnded());
    EXPECT_TRUE(copy.HasEnded());
    EXPECT_EQ(child.process.Wait(), 0);
    // Its handle still names it after it was reaped.
    EXPECT_EQ(watch->Wait(both, kLong), Outcome::Ended);
}

TEST(ProcessWatchTest, AWakeUpEndsTheWaitOnceWhetherGivenBeforeOrDuring) {
    Child child;
    const ProcessHandle process = ProcessHandle::Open(child.pid);
    ASSERT_TRUE(process);
    auto watch = ProcessWatch::Create();
    ASSERT_TRUE(watch);
    const std::vector<const ProcessHandle*> one{&process};

    watch->Wake();
    watch->Wake();
    EXPECT_EQ(watch->Wait(one, kLong), Outcome::Woken);
    EXPECT_EQ(watch->Wait(one, kShort), Outcome::TimedOut);

    std::thread waker([&] {
        std::this_thread::sleep_for(kShort);
        watch->Wake();
    });
    EXPECT_EQ(watch->Wait({}, kLong), Outcome::Woken);
    waker.join();
    EXPECT_FALSE(process.HasEnded());
}

TEST(ProcessWatchTest, MoreProcessesThanOneWaitHoldsOrAMissingOneFail) {
    Child child;
    const ProcessHandle process = ProcessHandle::Open(child.pid);
    ASSERT_TRUE(process);
    auto watch = ProcessWatch::Create();
    ASSERT_TRUE(watch);
    // Handles of their own: one wait takes no handle twice.
    std::vector<ProcessHandle> copies;
    std::vector<const ProcessHandle*> held;
    copies.reserve(ProcessWatch::kMaxProcesses + 1);
    for (std::size_t i = 0; i <= ProcessWatch::kMaxProcesses; ++i) {
        copies.push_back(process.Duplicate());
        ASSERT_TRUE(copies.back());
        held.push_back(&copies.back());
    }
    EXPECT_EQ(watch->Wait(std::span(held).first(ProcessWatch::kMaxProcesses), kShort), Outcome::TimedOut);
    EXPECT_EQ(watch->Wait(held, kShort), Outcome::Failed);
    const ProcessHandle none;
    EXPECT_EQ(watch->Wait(std::vector<const ProcessHandle*>{&none}, kShort), Outcome::Failed);
    EXPECT_FALSE(ProcessHandle::Open(0));
}

}  // namespace
