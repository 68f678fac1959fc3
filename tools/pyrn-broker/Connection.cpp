/*
 * Wraps one accepted socket, plain or TLS, so that callers see blocking-style reads and writes
 * while the socket itself is non-blocking. Each wait goes through Wait, which polls the socket and
 * the stop descriptor together, so a stop ends any pending read, write, handshake or drain.
 * StartTls must run before Read or WriteAll for those to go through OpenSSL; once m_ssl is set,
 * every I/O call uses it, except Drain, which always reads the raw socket. Finish closes an
 * answer: close_notify, half-close, then a bounded drain.
 */
#include "Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/UniqueFd.h"

namespace {
// A client that sends nothing for this long is given up (the answer "hang" waits without it).
constexpr int kIdleTimeoutMs = 120'000;
// After the answer, how long unread request bytes are drained before closing.
constexpr int kDrainTimeoutMs = 2'000;
// TLS calls take an int count.
constexpr std::size_t kMaxTlsCall = INT_MAX;

// Only meaningful right after a failed recv or send, while errno still holds that call's error.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
}  // namespace

Connection::Connection(platform::UniqueFd fd, int stopFd) : m_fd(std::move(fd)), m_stopFd(stopFd) {
    // Non-blocking: every wait goes through Wait, which also sees the server stop.
    const int flags = ::fcntl(m_fd.Get(), F_GETFL);
    // If F_GETFL fails, the flags are left as they were.
    if (flags >= 0) ::fcntl(m_fd.Get(), F_SETFL, flags | O_NONBLOCK);
}

Connection::~Connection() {
    // The SSL object goes first; m_fd is destroyed after this body runs and closes the socket.
    if (m_ssl) SSL_free(m_ssl);
}

std::string Connection::PeerAddress() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    char text[INET_ADDRSTRLEN] = {};
    // A failed getpeername or a peer that is not IPv4 yields an empty string.
    if (::getpeername(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET ||
        !::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text))
        return {};
    return text;
}

bool Connection::Wait(short events, int timeoutMs) {
    std::array<pollfd, 2> fds{{{m_fd.Get(), events, 0}, {m_stopFd, POLLIN, 0}}};
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the time-out expired; any other poll error also ends the wait.
        if (n <= 0) return false;
        // Any event on the stop descriptor, even with the socket also ready, counts as stop; true
        // only when the socket alone fired. After EINTR the loop restarts with the full timeout.
        return fds[1].revents == 0;
    }
}

// After a TLS call that did not complete: wait for what the library needs, or give up.
bool Connection::TlsRetry(int result) {
    // Must run right after the failed TLS call, before anything else touches this thread's error
    // queue.
    switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ: return Wait(POLLIN, kIdleTimeoutMs);
        case SSL_ERROR_WANT_WRITE: return Wait(POLLOUT, kIdleTimeoutMs);
        default: return false;
    }
}

bool Connection::StartTls(SSL_CTX* ctx) {
    // m_ssl is kept even when SSL_set_fd fails, and the destructor frees it.
    m_ssl = SSL_new(ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd.Get()) != 1) return false;
    for (;;) {
        const int rc = SSL_accept(m_ssl);
        if (rc == 1) return true;
        if (TlsRetry(rc)) continue;
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        std::fprintf(stderr, "pyrn-broker: TLS handshake failed: %s\n", text);
        // Clears the queue so stale entries do not confuse later SSL_get_error calls on this
        // thread.
        ERR_clear_error();
        return false;
    }
}

long Connection::Read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    for (;;) {
        if (m_ssl) {
            // The count is capped at INT_MAX because SSL_read takes an int.
            const int n = SSL_read(m_ssl, buffer.data(), static_cast<int>(std::min(buffer.size(), kMaxTlsCall)));
            if (n > 0) return n;
            const int err = SSL_get_error(m_ssl, n);
            if (TlsRetry(n)) continue;
            ERR_clear_error();
            // A client that closes without close_notify has still ended its request.
            return err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL ? 0 : -1;
        }
        const ssize_t n = ::recv(m_fd.Get(), buffer.data(), buffer.size(), 0);
        // recv returning 0 is the client's orderly close, passed on as 0.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // EAGAIN waits up to the idle timeout; a time-out or stop gives -1.
        if (WouldBlock() && Wait(POLLIN, kIdleTimeoutMs)) continue;
        return -1;
    }
}

bool Connection::WriteAll(std::string_view data) {
    while (!data.empty()) {
        if (m_ssl) {
            const int n = SSL_write(m_ssl, data.data(), static_cast<int>(std::min(data.size(), kMaxTlsCall)));
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (TlsRetry(n)) continue;
            ERR_clear_error();
            return false;
        }
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
        const ssize_t n = ::send(m_fd.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && WouldBlock() && Wait(POLLOUT, kIdleTimeoutMs)) continue;
        // Reached when send returned 0, failed with another error, or the wait timed out or saw
        // the stop.
        return false;
    }
    return true;
}

bool Connection::Drain(int timeoutMs) {
    std::array<char, 4096> sink;
    for (;;) {
        const ssize_t n = ::recv(m_fd.Get(), sink.data(), sink.size(), 0);
        if (n == 0) return true;
        // Bytes received are dropped; errno is only checked when recv returned a negative count.
        if (n > 0 || errno == EINTR) continue;
        // The timeout applies to each wait, so a client that keeps sending can extend the drain
        // beyond timeoutMs.
        if (!WouldBlock() || !Wait(POLLIN, timeoutMs)) return false;
    }
}

// A timeout of -1 lets poll wait indefinitely; only the client's close, an error or the stop
// returns.
void Connection::WaitForClientEnd() { Drain(-1); }

void Connection::Finish() {
    if (m_ssl) {
        // One SSL_shutdown call sends close_notify without waiting for the client's own.
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    ::shutdown(m_fd.Get(), SHUT_WR);
    Drain(kDrainTimeoutMs);
}
