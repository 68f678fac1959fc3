/*
 * Tests named events as auto-reset signals shared by every handle and process that opens the same
 * name. A Set releases one Wait, and repeated Sets do not pile up. WaitForAny takes the
 * lowest-indexed signalled event and leaves the others set. The cross-process cases run the
 * named_event_tool helper through a testenv::ChildProcess and read its progress back line by line.
 */
#include "platform/NamedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "platform/NamedMutex.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedEvent;
using platform::WaitForAny;
using platform::WaitResult;
using Status = WaitResult::Status;
using std::chrono::milliseconds;

// kShort bounds waits that are expected to time out; kLong is only a ceiling for waits that are
// expected to succeed.
constexpr milliseconds kShort{20};
constexpr milliseconds kLong{10'000};

class NamedEventTest : public ::testing::Test {
protected:
    // The helper path becomes the program and the caller's arguments follow it, so {"wait", "ev"}
    // runs the tool as "wait ev".
    static testenv::ChildProcess StartTool(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(VQ_TEST_BIN_DIR) + "/named_event_tool");
        return testenv::ChildProcess(std::move(args));
    }

    testenv::ScopedWorkDir m_dir;
};

TEST_F(NamedEventTest, SetBeforeWaitIsTakenOnceAndSetsDoNotPileUp) {
    auto event = NamedEvent::Open("ev");
    auto sameName = NamedEvent::Open("ev");
    ASSERT_TRUE(event && sameName);
    EXPECT_FALSE(event->Wait(kShort)) << "a new event starts unsignalled";
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(event->Set());
    EXPECT_TRUE(sameName->Wait(kShort));
    EXPECT_FALSE(event->Wait(kShort)) << "two sets before a wait release one wait";
    // A zero timeout polls without blocking, confirming that the other handle sees no leftover
    // signal either.
    EXPECT_FALSE(sameName->Wait(milliseconds{0}));
}

TEST_F(NamedEventTest, InitiallySignalledOnlyWhenCreated) {
    auto event = NamedEvent::Open("ev", true);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->Wait(kShort));
    // This Open finds the event already there, so its initially-signalled flag has no effect, and
    // the first Wait already consumed the initial signal.
    auto again = NamedEvent::Open("ev", true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->Wait(kShort)) << "an opener does not signal an existing event";
}

TEST_F(NamedEventTest, RefusesBadListsAndObjectsOfAnotherKind) {
    auto event = NamedEvent::Open("ev");
    ASSERT_TRUE(event);
    // An empty list, a list one longer than kMaxWaitEvents and a list holding nullptr are each
    // refused with Failed instead of being waited on.
    EXPECT_EQ(WaitForAny({}, kShort).status, Status::Failed);
    std::vector<NamedEvent*> tooMany(platform::kMaxWaitEvents + 1, &*event);
    EXPECT_EQ(WaitForAny(tooMany, kShort).status, Status::Failed);
    std::vector<NamedEvent*> withNull{&*event, nullptr};
    EXPECT_EQ(WaitForAny(withNull, kShort).status, Status::Failed);

    // Held open: on Windows a name goes with its last handle.
    const auto mutex = platform::NamedMutex::Open("mx");
    ASSERT_TRUE(mutex);
    int error = 0;
    // A name already held by a mutex cannot be opened as an event, and the reason comes back
    // through the error out-parameter as EINVAL.
    EXPECT_FALSE(NamedEvent::Open("mx", false, &error));
    EXPECT_EQ(error, EINVAL);
}

TEST_F(NamedEventTest, WaitOnTwoReportsAndTakesOnlyTheOneSet) {
    auto first = NamedEvent::Open("first");
    auto second = NamedEvent::Open("second");
    ASSERT_TRUE(first && second);
    std::vector<NamedEvent*> both{&*first, &*second};

    // Neither event is set yet, so the wait ends on its timeout.
    EXPECT_EQ(WaitForAny(both, kShort).status, Status::TimedOut);

    ASSERT_TRUE(second->Set());
    WaitResult result = WaitForAny(both, kShort);
    EXPECT_EQ(result.status, Status::Signalled);
    EXPECT_EQ(result.index, 1U);
    EXPECT_EQ(WaitForAny(both, kShort).status, Status::TimedOut) << "the signal was consumed";

    // Both set: the first wins, the second keeps its signal for the next wait.
    ASSERT_TRUE(first->Set());
    ASSERT_TRUE(second->Set());
    result = WaitForAny(both, kShort);
    EXPECT_EQ(result.status, Status::Signalled);
    EXPECT_EQ(result.index, 0U);
    EXPECT_TRUE(second->Wait(kShort));
    EXPECT_FALSE(first->Wait(kShort));
}

TEST_F(NamedEventTest, SleeperOnTwoIsWokenBySecond) {
    auto first = NamedEvent::Open("first");
    auto second = NamedEvent::Open("second");
    ASSERT_TRUE(first && second);
    std::vector<NamedEvent*> both{&*first, &*second};
    // started is raised just before WaitForAny is called, so the Set may land before the wait
    // begins; the auto-reset signal must reach the waiter either way.
    std::atomic<bool> started = false;
    WaitResult result;
    std::thread waiter([&] {
        started = true;
        result = WaitForAny(both, kLong);
    });
    while (!started) std::this_thread::yield();
    ASSERT_TRUE(second->Set());
    waiter.join();
    EXPECT_EQ(result.status, Status::Signalled);
    EXPECT_EQ(result.index, 1U);
    // The wakeup consumed the second signal and the first was never set, so both polls come back
    // empty.
    EXPECT_FALSE(first->Wait(milliseconds{0}));
    EXPECT_FALSE(second->Wait(milliseconds{0}));
}

TEST_F(NamedEventTest, WaiterInAnotherProcessIsWoken) {
    auto event = NamedEvent::Open("ev");
    ASSERT_TRUE(event);
    testenv::ChildProcess waiter = StartTool({"wait", "ev"});
    // The child prints "waiting" before it blocks, so the Set below is aimed at a waiter in
    // another process.
    ASSERT_EQ(waiter.ReadLine(), "waiting");
    ASSERT_TRUE(event->Set());
    EXPECT_EQ(waiter.ReadLine(), "woken");
    EXPECT_TRUE(waiter.ExitedCleanly());
    EXPECT_FALSE(event->Wait(milliseconds{0})) << "the child consumed the signal";
}

TEST_F(NamedEventTest, ManySetsFromAnotherProcessAreEachConsumedOnce) {
    constexpr int kSets = 500;
    auto event = NamedEvent::Open("ev");
    auto ack = NamedEvent::Open("ack");
    ASSERT_TRUE(event && ack);
    // Two consumers compete: every set must be taken by exactly one of them.
    std::atomic<int> consumed = 0;
    std::atomic<bool> stop = false;
    // Each consumer sets ack after taking a signal; the setter is given the ack name along with
    // the count.
    auto consume = [&] {
        // The short timeout lets each consumer notice stop between waits.
        while (!stop) {
            if (event->Wait(kShort)) {
                ++consumed;
                ack->Set();
            }
        }
    };
    std::thread a(consume);
    std::thread b(consume);
    testenv::ChildProcess setter = StartTool({"set", "ev", "ack", std::to_string(kSets)});
    EXPECT_EQ(setter.ReadLine(), "done");
    EXPECT_TRUE(setter.ExitedCleanly());
    // stop is raised only after the child has reported done and exited, so every one of its sets
    // has been issued by then.
    stop = true;
    a.join();
    b.join();
    // A count above kSets would mean a set was taken twice; a count below it would mean sets were
    // lost or merged.
    EXPECT_EQ(consumed, kSets);
    EXPECT_FALSE(event->Wait(milliseconds{0}));
}

}  // namespace
