#include "Connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace {
// A client that sends nothing for this long is given up (the answer "hang" waits without it).
constexpr int kIdleTimeoutMs = 120'000;
// After the answer, how long unread request bytes are drained before closing.
constexpr int kDrainTimeoutMs = 2'000;
}  // namespace

Connection::Connection(platform::UniqueFd fd, int stopFd) : m_fd(std::move(fd)), m_stopFd(stopFd) {}

Connection::~Connection() {
    if (m_ssl) SSL_free(m_ssl);
}

bool Connection::Wait(short events, int timeoutMs) {
    std::array<pollfd, 2> fds{{{m_fd.Get(), events, 0}, {m_stopFd, POLLIN, 0}}};
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (fds[1].revents) return false;
        return true;
    }
}

bool Connection::StartTls(SSL_CTX* ctx) {
    m_ssl = SSL_new(ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd.Get()) != 1) return false;
    for (;;) {
        const int rc = SSL_accept(m_ssl);
        if (rc == 1) return true;
        const int err = SSL_get_error(m_ssl, rc);
        if (err == SSL_ERROR_WANT_READ && Wait(POLLIN, kIdleTimeoutMs)) continue;
        if (err == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, kIdleTimeoutMs)) continue;
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        std::fprintf(stderr, "pyrn-broker: TLS handshake failed: %s\n", text);
        ERR_clear_error();
        return false;
    }
}

long Connection::Read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    for (;;) {
        if (m_ssl && SSL_pending(m_ssl) == 0 && !Wait(POLLIN, kIdleTimeoutMs)) return -1;
        if (!m_ssl && !Wait(POLLIN, kIdleTimeoutMs)) return -1;
        if (m_ssl) {
            const int n = SSL_read(m_ssl, buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)));
            if (n > 0) return n;
            const int err = SSL_get_error(m_ssl, n);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
            ERR_clear_error();
            return err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL ? 0 : -1;
        }
        const ssize_t n = ::recv(m_fd.Get(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool Connection::WriteAll(std::string_view data) {
    while (!data.empty()) {
        if (m_ssl) {
            const int n = SSL_write(m_ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
            if (n <= 0) {
                ERR_clear_error();
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const ssize_t n = ::send(m_fd.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::WaitForClientEnd() {
    std::array<char, 4096> sink;
    for (;;) {
        if (!Wait(POLLIN, -1)) return;
        const ssize_t n = ::recv(m_fd.Get(), sink.data(), sink.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

void Connection::Finish() {
    if (m_ssl) {
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    ::shutdown(m_fd.Get(), SHUT_WR);
    std::array<char, 4096> sink;
    while (Wait(POLLIN, kDrainTimeoutMs)) {
        const ssize_t n = ::recv(m_fd.Get(), sink.data(), sink.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
}
