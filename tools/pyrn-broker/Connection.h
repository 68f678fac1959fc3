#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

// One accepted client connection, plain or TLS. Every wait also watches the server's stop
// descriptor, so that a stopping server never waits for a silent client.
class Connection {
public:
    Connection(platform::UniqueFd fd, int stopFd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // TLS handshake on the accepted socket; false when it failed (the reason is logged).
    bool StartTls(SSL_CTX* ctx);
    bool IsTls() const { return m_ssl != nullptr; }
    // The client's IPv4 address as text; empty when unknown.
    std::string PeerAddress() const;

    // Up to buffer.size() bytes: the count, 0 at the client's end, -1 on error or stop.
    long Read(std::span<char> buffer);
    bool WriteAll(std::string_view data);
    // Waits until the client closes or the server stops ("hang" answers).
    void WaitForClientEnd();
    // Ends the answer: TLS close_notify, then half-close and drain what the client still
    // sends, so that unread request bytes never turn the close into a reset.
    void Finish();

private:
    // Waits for events on the socket; false on stop or time-out.
    bool Wait(short events, int timeoutMs);
    bool TlsRetry(int result);
    // Reads and drops until the client's end (true), an error, the stop or a time-out.
    bool Drain(int timeoutMs);

    platform::UniqueFd m_fd;
    int m_stopFd;
    SSL* m_ssl = nullptr;
};
