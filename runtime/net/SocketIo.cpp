#include "runtime/net/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

namespace socketio {

namespace {

bool SetBlocking(socket_t s, bool blocking) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

bool ConnectWithTimeout(socket_t s, const sockaddr_in& target, int seconds) {
    if (!SetBlocking(s, false)) return false;
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        const int saved = errno;
        SetBlocking(s, true);
        errno = saved;
        return false;
    }
    if (rc != 0) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        pollfd pfd{s, POLLOUT, 0};
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                SetBlocking(s, true);
                errno = ETIMEDOUT;
                return false;
            }
            rc = ::poll(&pfd, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                const int saved = errno;
                SetBlocking(s, true);
                errno = saved;
                return false;
            }
            if (rc > 0) break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            SetBlocking(s, true);
            errno = error;
            return false;
        }
    }
    return SetBlocking(s, true);
}

bool SetIoTimeouts(socket_t s, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    const bool in = ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    const bool out = ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
    return in && out;
}

long SendAll(socket_t s, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t sent = ::send(s, data + done, length - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        done += static_cast<std::size_t>(sent);
    }
    return static_cast<long>(done);
}

long Receive(socket_t s, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t got = ::recv(s, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

}  // namespace socketio
