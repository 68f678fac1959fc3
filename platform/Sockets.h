#pragma once
// Stream sockets on both systems. The system's own calls that agree (getaddrinfo, bind, listen,
// accept, getsockname, inet_pton, ...) are used as they are; the calls below are those whose
// names, options or errors differ. Every failure sets errno, on Windows too (the Winsock code
// mapped to its errno: WSAECONNREFUSED -> ECONNREFUSED, WSAEWOULDBLOCK -> EWOULDBLOCK, ...),
// so callers test one set of codes. No call here blocks longer than the socket's own
// time-outs or the wait it is given.
#include <cstddef>
#include <string>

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
// Lingers on close for `seconds` (a negative count: no linger).
bool SetLinger(socket_t s, int seconds);
// The pending error of s (SO_ERROR) as an errno, 0 when none; -1 when it cannot be read.
int PendingError(socket_t s);

// True when the peer of a connected s has closed its side or the connection failed, seen
// without waiting and without taking any data that arrived.
bool PeerHasClosed(socket_t s);

// A readable text for an errno a call here set.
std::string ErrorText(int error);
// A readable text for a getaddrinfo result code.
std::string LookupErrorText(int code);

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
