#include "runtime/net/TunnelIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "runtime/net/VqNetUtil.h"

namespace tunnelio {

namespace {
constexpr int kMillisPerSecond = 1000;

// Waits for the socket to be ready for `events` within NetTimeout.
bool WaitReady(socket_t s, short events) {
    pollfd p{s, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, NetTimeoutSeconds() * kMillisPerSecond);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}
}  // namespace

bool SendAll(socket_t s, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!WaitReady(s, POLLOUT)) return false;
        // MSG_NOSIGNAL: a proxy that hung up must not kill the process with SIGPIPE.
        const ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int ReceiveSome(socket_t s, std::span<char> into) {
    if (into.empty()) return 0;
    for (;;) {
        if (!WaitReady(s, POLLIN)) return -1;
        const ssize_t n = ::recv(s, into.data(), into.size(), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return -1;
    }
}

std::size_t ReceiveUpTo(socket_t s, std::span<char> buffer, std::size_t have, std::size_t want) {
    if (want > buffer.size()) want = buffer.size();
    while (have < want) {
        const int n = ReceiveSome(s, buffer.subspan(have, want - have));
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

}  // namespace tunnelio
