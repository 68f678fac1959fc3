/*
 * Socket steps bounded by RequestDeadline. Connect, SendAll and Receive first make the call
 * without waiting. When it would block, they wait in WaitReady, which polls for the time the
 * deadline still allows and retries after EINTR.
 */
#include "runtime/net/SocketIo.h"

#include <cerrno>

#include "runtime/net/RequestDeadline.h"

namespace socketio {

namespace sockets = platform::sockets;

bool WaitReady(socket_t s, short events) {
    pollfd p{};
    p.fd = s;
    p.events = events;
    for (;;) {
        // Asked again each round, so a poll interrupted by a signal resumes with only what the
        // deadline still allows, not a fresh span.
        const int millis = RequestDeadline::WaitMillis();
        if (millis <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const int n = sockets::Poll(&p, 1, millis);
        if (n > 0) return true;  // readiness, or an error/hang-up the next step reports
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

bool Connect(socket_t s, const sockaddr_in& target) {
    if (!sockets::SetNonBlocking(s, true)) return false;
    int error = 0;
    // A non-blocking connect reports EINPROGRESS; its result is then the socket's pending error
    // once the socket becomes writable.
    if (!sockets::Connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target)) {
        if (errno != EINPROGRESS) {
            error = errno;
        } else if (!WaitReady(s, POLLOUT)) {
            error = errno;
        } else {
            error = sockets::PendingError(s);
            if (error < 0) error = errno;
        }
    }
    // Blocking mode comes back on every path, and errno is set afterwards so this call cannot
    // overwrite the connect error.
    const bool blocking = sockets::SetNonBlocking(s, false);
    errno = error;
    return error == 0 && blocking;
}

bool SetIoTimeouts(socket_t s, int seconds) { return sockets::SetIoTimeouts(s, seconds); }

bool ClearForStreaming(socket_t s) {
    // Linger is cleared before the && chain so it happens whatever follows; the chain stops at its
    // first failing step.
    const bool lingerCleared = sockets::SetLinger(s, -1);
    return SetIoTimeouts(s, 0) && lingerCleared && sockets::SetNonBlocking(s, false);
}

long SendAll(socket_t s, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // Never block inside send: a peer that stops reading must not outlast the deadline.
        const long sent = sockets::Send(s, data + done, length - done, true);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // A full send buffer waits for room and then sends the rest; a zero-byte send or any other
        // error ends with -1.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(s, POLLOUT)) continue;
        return -1;
    }
    return static_cast<long>(done);
}

long Receive(socket_t s, char* buffer, std::size_t size) {
    for (;;) {
        // What is already there costs one call; only an empty socket waits in poll().
        const long got = sockets::Receive(s, buffer, size, true);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(s, POLLIN)) return -1;
    }
}

}  // namespace socketio
