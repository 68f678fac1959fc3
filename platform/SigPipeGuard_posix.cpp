#include "platform/SigPipeGuard.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

sigset_t PipeSet() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

SigPipeGuard::SigPipeGuard() noexcept {
    const sigset_t pipe = PipeSet();
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &old) != 0) return;
    // Already blocked by the caller: whatever comes stays the caller's business.
    if (::sigismember(&old, SIGPIPE) == 1) return;
    m_active = true;
    sigset_t pending;
    ::sigemptyset(&pending);
    m_wasPending = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
}

SigPipeGuard::~SigPipeGuard() {
    if (!m_active) return;
    const int savedErrno = errno;  // the caller may still want the write's error
    const sigset_t pipe = PipeSet();
    if (!m_wasPending) {
        const timespec now{};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    errno = savedErrno;
}

}  // namespace platform
