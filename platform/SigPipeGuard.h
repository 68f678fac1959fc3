#pragma once

namespace platform {

// Keeps SIGPIPE away from the calling thread while it writes through a library that uses
// plain write() on a socket (the TLS library): a peer that hung up gives EPIPE, not the end
// of the process. A SIGPIPE raised meanwhile is taken off the thread before SIGPIPE is
// unblocked again; one that was already pending, or a caller that had it blocked, is left
// alone. Windows has no SIGPIPE: there the guard does nothing.
class SigPipeGuard {
public:
    SigPipeGuard() noexcept;
    ~SigPipeGuard();
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
    bool m_active = false;
    bool m_wasPending = false;
};

}  // namespace platform
