#pragma once

#include <signal.h>

// Keeps SIGPIPE away from the calling thread while it writes through a library that uses
// plain write() on a socket (the TLS library): a peer that hung up gives EPIPE, not the end
// of the process. A SIGPIPE raised meanwhile is taken off the thread before the old mask
// comes back; one that was already pending is left alone.
class SigPipeGuard {
public:
    SigPipeGuard() noexcept;
    ~SigPipeGuard();
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
    sigset_t m_oldMask{};
    bool m_active = false;
    bool m_wasPending = false;
};
