// SIGPIPE held off a write through plain write() on a socket whose peer has gone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "platform/SigPipeGuard.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

bool Blocked() {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return ::sigismember(&mask, SIGPIPE) == 1;
}

bool Pending() {
    sigset_t pending;
    ::sigpending(&pending);
    return ::sigismember(&pending, SIGPIPE) == 1;
}

// A write() on a stream socket whose other end is closed: EPIPE, and SIGPIPE unless held off.
int WriteToClosedPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    platform::UniqueFd mine(fds[0]);
    ::close(fds[1]);
    errno = 0;
    return ::write(mine.Get(), "x", 1) < 0 ? errno : 0;
}

TEST(SigPipeGuard, WriteToAGonePeerGivesEpipeAndLeavesNoSignal) {
    ASSERT_FALSE(Blocked());
    int error = 0;
    {
        platform::SigPipeGuard guard;
        error = WriteToClosedPeer();
    }
    EXPECT_EQ(error, EPIPE);
    EXPECT_FALSE(Blocked());
    EXPECT_FALSE(Pending());
}

TEST(SigPipeGuard, ErrorOfTheGuardedCallSurvivesTheGuard) {
    {
        platform::SigPipeGuard guard;
        ::close(-1);  // no signal raised: the guard's own look for one must not touch errno
    }
    EXPECT_EQ(errno, EBADF);
}

TEST(SigPipeGuard, CallerWhoBlockedTheSignalKeepsWhatArrives) {
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
    {
        platform::SigPipeGuard guard;
        EXPECT_EQ(WriteToClosedPeer(), EPIPE);
    }
    EXPECT_TRUE(Blocked());
    EXPECT_TRUE(Pending());
    const timespec now{};
    EXPECT_EQ(::sigtimedwait(&pipe, nullptr, &now), SIGPIPE);
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
}

}  // namespace
