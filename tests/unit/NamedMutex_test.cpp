/*
 * Tests a named, recursive mutex that is shared across processes, whose Lock reports Acquired,
 * TimedOut, Abandoned or Failed. Ownership follows the locking thread: another thread, run through
 * LockInOtherThread, times out while the owner holds the mutex and cannot Unlock it. When the
 * owning thread or process ends without unlocking, the next Lock reports Abandoned and the mutex
 * then works normally. The cross-process cases use the named_mutex_holder helper, which prints
 * "locked" while holding the mutex and gives it up after its stdin is closed.
 */
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedMutex;
using Result = NamedMutex::LockResult;
using std::chrono::milliseconds;

constexpr milliseconds kShort{20};
constexpr milliseconds kLong{10'000};
constexpr const char* kName = "test_mutex";

class NamedMutexTest : public ::testing::Test {
protected:
    static testenv::ChildProcess StartHolder() {
        return testenv::ChildProcess({std::string(VQ_TEST_BIN_DIR) + "/named_mutex_holder", kName});
    }

    testenv::ScopedWorkDir m_dir;
};

// The thread is joined before returning, so its Lock and its optional Unlock both finish on a
// thread that ends right away. If that thread still holds the mutex when it ends, the mutex is
// left abandoned.
Result LockInOtherThread(NamedMutex& mutex, milliseconds timeout, bool* unlocked = nullptr) {
    Result result = Result::Failed;
    std::thread([&] {
        result = mutex.Lock(timeout);
        if (unlocked) *unlocked = mutex.Unlock();
    }).join();
    return result;
}

TEST_F(NamedMutexTest, RecursiveForItsOwnerAndExclusiveForOthers) {
    auto mutex = NamedMutex::Open(kName);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->Lock(kShort), Result::Acquired);
    // The same thread locks a second time without blocking, so two Unlocks are needed before
    // anyone else can take it.
    EXPECT_EQ(mutex->Lock(kShort), Result::Acquired);

    bool otherUnlocked = true;
    EXPECT_EQ(LockInOtherThread(*mutex, kShort, &otherUnlocked), Result::TimedOut);
    EXPECT_FALSE(otherUnlocked) << "a thread that does not own the mutex released it";

    EXPECT_TRUE(mutex->Unlock());
    EXPECT_EQ(LockInOtherThread(*mutex, kShort), Result::TimedOut) << "still held once";
    EXPECT_TRUE(mutex->Unlock());
    // Both locks have already been released, so a third Unlock fails.
    EXPECT_FALSE(mutex->Unlock());

    bool unlocked = false;
    // The other thread unlocks before it ends, so this test leaves the mutex free rather than
    // abandoned.
    EXPECT_EQ(LockInOtherThread(*mutex, kShort, &unlocked), Result::Acquired);
    EXPECT_TRUE(unlocked);
}

TEST_F(NamedMutexTest, TwoHandlesOfOneNameAreOneMutex) {
    auto first = NamedMutex::Open(kName);
    auto second = NamedMutex::Open(kName);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->Lock(kShort), Result::Acquired);
    EXPECT_EQ(LockInOtherThread(*second, kShort), Result::TimedOut);
    EXPECT_TRUE(first->Unlock());
    EXPECT_EQ(LockInOtherThread(*second, kShort), Result::Acquired);
}

TEST_F(NamedMutexTest, ThreadThatDiesHoldingItLeavesItAbandonedAndRecoverable) {
    auto mutex = NamedMutex::Open(kName);
    ASSERT_TRUE(mutex);
    // The thread ends while it still owns the mutex, and that is what makes the next Lock report
    // Abandoned.
    std::thread([&] { ASSERT_EQ(mutex->Lock(kShort), Result::Acquired); }).join();

    // Abandoned still grants ownership, which is why the Unlock that follows succeeds.
    EXPECT_EQ(mutex->Lock(kLong), Result::Abandoned);
    EXPECT_TRUE(mutex->Unlock());
    // Made consistent: later waits succeed normally instead of failing for good.
    EXPECT_EQ(mutex->Lock(kShort), Result::Acquired);
    EXPECT_TRUE(mutex->Unlock());
}

TEST_F(NamedMutexTest, HeldByAnotherProcess) {
    auto mutex = NamedMutex::Open(kName);
    ASSERT_TRUE(mutex);
    testenv::ChildProcess holder = StartHolder();
    ASSERT_EQ(holder.ReadLine(), "locked");

    // The short wait is expected to time out while the child holds the mutex; the long one then
    // covers the child's release.
    EXPECT_EQ(mutex->Lock(kShort), Result::TimedOut);
    holder.CloseStdin();
    EXPECT_EQ(mutex->Lock(kLong), Result::Acquired);
    EXPECT_EQ(holder.ReadLine(), "unlocked");
    EXPECT_TRUE(holder.ExitedCleanly());
    EXPECT_TRUE(mutex->Unlock());
}

TEST_F(NamedMutexTest, ProcessKilledHoldingItLeavesItAbandoned) {
    auto mutex = NamedMutex::Open(kName);
    ASSERT_TRUE(mutex);
    testenv::ChildProcess holder = StartHolder();
    ASSERT_EQ(holder.ReadLine(), "locked");
    // Kill followed by Wait makes sure the child has really ended before the Lock observes the
    // abandonment.
    holder.Kill();
    holder.Wait();

    EXPECT_EQ(mutex->Lock(kLong), Result::Abandoned);
    EXPECT_TRUE(mutex->Unlock());

    // The next process takes it normally.
    testenv::ChildProcess next = StartHolder();
    ASSERT_EQ(next.ReadLine(), "locked");
    next.CloseStdin();
    EXPECT_TRUE(next.ExitedCleanly());
    EXPECT_EQ(mutex->Lock(kShort), Result::Acquired);
    EXPECT_TRUE(mutex->Unlock());
}

}  // namespace
