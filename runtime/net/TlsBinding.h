#pragma once

#include <memory>
#include <string>

#include "platform/Sockets.h"

// The TLS side of one request: libssl and libcrypto are loaded by name by the first request
// and kept for the process's life (library names from the settings SslLibrary /
// CryptoLibrary, by default libssl.so.3 and libcrypto.so.3). TLS 1.2 or newer, SNI, chain and
// host-name verification against the system's roots (SSL_CERT_FILE / SSL_CERT_DIR honoured).
class TlsBinding {
public:
    TlsBinding();
    ~TlsBinding();  // releases whatever is still held
    TlsBinding(const TlsBinding&) = delete;
    TlsBinding& operator=(const TlsBinding&) = delete;

    // The libraries (loaded and initialised once), the client method, the roots. False after
    // logging the failure, "ConnectRequest() SSL context fail" included (callers add nothing).
    bool Prepare();
    // Client context and connection on the connected (and tunnelled) socket, handshake with
    // host's checks; the roots are read while the server answers the first message. The
    // socket is left in its own blocking mode.
    bool Open(socket_t s, const char* host);
    // Why the last Open failed, for a person ("TLS: untrusted certificate (issuer /CN=...)",
    // "TLS: name mismatch", "TLS: protocol error (...)", or the time-out); empty when it did not.
    const std::string& Failure() const;
    // One write of the request; a result below 1 logs the error texts. -1 without an open
    // connection. SIGPIPE is held off while the library writes.
    int Write(const char* data, int length);
    // Up to size bytes: the count, 0 at the end of the answer (also when the server closes
    // without a close_notify, see EndedWithoutNotify), -1 on error (texts logged) or without an
    // open connection. Reads and writes wait by the request's deadline.
    int Read(char* buffer, int size);
    // The last Read's end was a close without close_notify: the answer may have been cut short.
    bool EndedWithoutNotify() const;
    // Frees connection and context (the libraries stay); the socket stays open and
    // nothing more is written to it (no close_notify), so it can be handed over bare.
    void Release();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::string m_failure;
};
