#pragma once
// Stream sockets on both systems. The system's own calls that agree (getaddrinfo, bind, listen,
// accept, getsockname, inet_pton, ...) are used as they are; the calls below are those whose
// names, options or errors differ. Every failure sets errno, on Windows too (the Winsock code
// mapped to its errno: WSAECONNREFUSED -> ECONNREFUSED, WSAEWOULDBLOCK -> EWOULDBLOCK, ...),
// so callers test one set of codes. No call here blocks longer than the socket's own
// time-outs or the wait it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "SocketSystem.h"  // per system: the socket headers, socket_t and INVALID_SOCKET

namespace platform::sockets {

// Starts the system's socket library once per process (Winsock); true when sockets can be
// used. Every other call here starts it too, so only code that calls the system directly first
// needs this.
bool Start();

// A new socket that programs started later do not inherit; INVALID_SOCKET with errno.
socket_t Open(int family, int type, int protocol);
// A TCP socket over IPv4, as Open.
socket_t OpenStream();
// Closes s; false with errno on an error.
bool Close(socket_t s);
// Sends no more: the peer reads the end of the stream.
void ShutdownSend(socket_t s);

// bind(), listen() and accept() with errno set on failure; an accepted socket is not inherited
// by programs started later.
bool Bind(socket_t s, const sockaddr* address, socklen_t length);
bool Listen(socket_t s, int backlog);
socket_t Accept(socket_t s, sockaddr* peer = nullptr, socklen_t* length = nullptr);

// Connects s; when s is non-blocking and the connect goes on, false with errno EINPROGRESS.
bool Connect(socket_t s, const sockaddr* address, socklen_t length);
// Sets s blocking or not.
bool SetNonBlocking(socket_t s, bool nonBlocking);
// poll(): the count of ready entries, 0 on time-out, -1 with errno (EINTR on Linux).
int Poll(pollfd* entries, std::size_t count, int timeoutMillis);

// One send; never raises SIGPIPE. With noWait, a socket without room gives -1 and EWOULDBLOCK
// instead of waiting (on Windows at most kNoWaitChunk bytes go per call then).
long Send(socket_t s, const char* data, std::size_t length, bool noWait);
// One receive: count, 0 at the end of the stream, -1 with errno. With noWait, an empty socket
// gives -1 and EWOULDBLOCK instead of waiting.
long Receive(socket_t s, char* buffer, std::size_t size, bool noWait);
inline constexpr std::size_t kNoWaitChunk = 64 * 1024;

// setsockopt / getsockopt with the option's own type.
bool SetOption(socket_t s, int level, int name, const void* value, socklen_t length);
bool GetOption(socket_t s, int level, int name, void* value, socklen_t* length);
// Blocking receives and sends on s give up after `seconds` (0: never).
bool SetIoTimeouts(socket_t s, int seconds);
// For a listener about to bind: its port can be taken again at once after a restart, but never
// while another socket listens on it (SO_REUSEADDR on Linux; SO_EXCLUSIVEADDRUSE on Windows,
// whose SO_REUSEADDR would let two listeners share a port).
bool ReuseListeningPort(socket_t s);
// Blocking sends on s give up after `seconds` (0: never).
bool SetSendTimeout(socket_t s, int seconds);
// Lingers on close for `seconds` (a negative count: no linger).
bool SetLinger(socket_t s, int seconds);
// The pending error of s (SO_ERROR) as an errno, 0 when none; -1 when it cannot be read.
int PendingError(socket_t s);

// True when the peer of a connected s has closed its side or the connection failed, seen
// without waiting and without taking any data that arrived. On Windows a close behind data not
// yet read shows only once that data is read.
bool PeerHasClosed(socket_t s);

// A readable text for an errno a call here set.
std::string ErrorText(int error);
// A readable text for a getaddrinfo result code.
std::string LookupErrorText(int code);

// Owns one socket and closes it once.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(socket_t s) : m_socket(s) {}
    ~OwnedSocket() { Reset(); }
    OwnedSocket(OwnedSocket&& other) noexcept : m_socket(std::exchange(other.m_socket, INVALID_SOCKET)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_socket, INVALID_SOCKET));
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;

    socket_t Get() const { return m_socket; }
    explicit operator bool() const { return m_socket != INVALID_SOCKET; }
    socket_t Release() { return std::exchange(m_socket, INVALID_SOCKET); }
    void Reset(socket_t s = INVALID_SOCKET) {
        if (m_socket != INVALID_SOCKET && m_socket != s) Close(m_socket);
        m_socket = s;
    }

private:
    socket_t m_socket = INVALID_SOCKET;
};

// Two connected stream sockets of this process (a Unix socket pair on Linux; on Windows a
// loopback connection whose ends are checked to be each other, so no other process can slip
// in). False with errno when they cannot be made.
bool Pair(OwnedSocket& first, OwnedSocket& second);

// Waits until `readable` has data (or its end or an error), or the peer of `watched` closed its
// side (`watched` may be INVALID_SOCKET: none), at most timeoutMillis (-1: no limit). None when
// the wait failed (errno). Data waiting on `watched` is left there.
struct Readiness {
    bool readable = false;
    bool watchedClosed = false;
};
std::optional<Readiness> WaitReadableOrClosed(socket_t readable, socket_t watched, int timeoutMillis);

// Makes s non-blocking for the scope's life and blocking again at its end, unless it was
// already non-blocking (which Windows cannot tell: there a socket is taken to be blocking,
// as every socket of this project is outside such a scope).
class NonBlockingScope {
public:
    explicit NonBlockingScope(socket_t s);
    ~NonBlockingScope();
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;
    bool Active() const { return m_active; }

private:
    socket_t m_socket;
    bool m_active = false;
    bool m_restore = false;
};

}  // namespace platform::sockets
