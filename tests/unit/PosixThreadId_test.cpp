/*
 * Checks that CurrentThreadId gives the kernel id that gettid returns. That id is the process id
 * on the main thread, differs on another thread, and is fresh in a forked child rather than kept
 * from the parent.
 */
#include "platform/ThreadId.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(ThreadIdTest, KernelIdOfEachThread) {
    EXPECT_EQ(platform::CurrentThreadId(), ::gettid());
    EXPECT_EQ(platform::CurrentThreadId(), ::getpid()) << "the main thread's id is the process id";
    int other = 0;
    int kernel = 0;
    std::thread([&] {
        other = platform::CurrentThreadId();
        kernel = ::gettid();
    }).join();
    EXPECT_EQ(other, kernel);
    EXPECT_NE(other, platform::CurrentThreadId());
}

TEST(ThreadIdTest, ChildAfterForkHasItsOwnId) {
    const int parent = platform::CurrentThreadId();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit code, 0 when its id matches gettid and differs from
    // the parent's. _exit ends the copy without running the parent's exit handlers.
    if (child == 0) _exit(platform::CurrentThreadId() == ::gettid() && platform::CurrentThreadId() != parent ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
