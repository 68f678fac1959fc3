#include "runtime/net/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "runtime/net/RequestDeadline.h"

namespace socketio {

namespace {

bool SetBlocking(socket_t s, bool blocking) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

bool WaitReady(socket_t s, short events) {
    pollfd p{s, events, 0};
    for (;;) {
        const int millis = RequestDeadline::WaitMillis();
        if (millis <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const int n = ::poll(&p, 1, millis);
        if (n > 0) return true;  // readiness, or an error/hang-up the next step reports
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

bool Connect(socket_t s, const sockaddr_in& target) {
    if (!SetBlocking(s, false)) return false;
    const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    int error = 0;
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        error = errno;
    } else if (rc != 0) {
        if (!WaitReady(s, POLLOUT)) {
            error = errno;
        } else {
            socklen_t length = sizeof error;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
    }
    const bool blocking = SetBlocking(s, true);
    errno = error;
    return error == 0 && blocking;
}

bool SetIoTimeouts(socket_t s, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    const bool in = ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    const bool out = ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
    return in && out;
}

bool ClearForStreaming(socket_t s) {
    const linger off{0, 0};
    const bool lingerCleared = ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0;
    return SetIoTimeouts(s, 0) && lingerCleared && SetBlocking(s, true);
}

long SendAll(socket_t s, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // Never block inside send: a peer that stops reading must not outlast the deadline.
        const ssize_t sent = ::send(s, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(s, POLLOUT)) continue;
        return -1;
    }
    return static_cast<long>(done);
}

long Receive(socket_t s, char* buffer, std::size_t size) {
    for (;;) {
        // What is already there costs one call; only an empty socket waits in poll().
        const ssize_t got = ::recv(s, buffer, size, MSG_DONTWAIT);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(s, POLLIN)) return -1;
    }
}

}  // namespace socketio
