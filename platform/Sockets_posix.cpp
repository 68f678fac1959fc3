/*
 * Linux side of the socket calls: thin wrappers over POSIX calls that already set errno
 * themselves. Every socket created or accepted here gets SOCK_CLOEXEC atomically, so a program
 * started later does not inherit it. MSG_NOSIGNAL on sends keeps SIGPIPE away. POLLRDHUP lets a
 * closed peer be seen without reading its data.
 */
#include "platform/Sockets.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::sockets {

namespace {

// -1 with errno when s is no open descriptor.
int Flags(socket_t s) { return ::fcntl(s, F_GETFL); }

}  // namespace

// POSIX sockets need no start-up.
bool Start() { return true; }

// SOCK_CLOEXEC is set as part of creation, so no exec in another thread can slip in before the
// flag.
socket_t Open(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

socket_t OpenStream() { return Open(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

bool Close(socket_t s) { return ::close(s) == 0; }

void ShutdownSend(socket_t s) { ::shutdown(s, SHUT_WR); }

bool Bind(socket_t s, const sockaddr* address, socklen_t length) { return ::bind(s, address, length) == 0; }

bool Listen(socket_t s, int backlog) { return ::listen(s, backlog) == 0; }

// accept4 gives the accepted socket close-on-exec in the same call.
socket_t Accept(socket_t s, sockaddr* peer, socklen_t* length) { return ::accept4(s, peer, length, SOCK_CLOEXEC); }

bool Connect(socket_t s, const sockaddr* address, socklen_t length) {
    if (::connect(s, address, length) == 0) return true;
    // An interrupted connect goes on asynchronously. Reporting EINPROGRESS lets the caller wait
    // for writability and then read PendingError, as after a non-blocking connect.
    if (errno == EINTR) errno = EINPROGRESS;  // the connect goes on in the background
    return false;
}

bool SetNonBlocking(socket_t s, bool nonBlocking) {
    const int flags = Flags(s);
    if (flags < 0) return false;
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    return ::fcntl(s, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int Poll(pollfd* entries, std::size_t count, int timeoutMillis) {
    return ::poll(entries, static_cast<nfds_t>(count), timeoutMillis);
}

long Send(socket_t s, const char* data, std::size_t length, bool noWait) {
    // MSG_DONTWAIT applies to this call alone, so the socket's own blocking mode stays as it is.
    return ::send(s, data, length, MSG_NOSIGNAL | (noWait ? MSG_DONTWAIT : 0));
}

long Receive(socket_t s, char* buffer, std::size_t size, bool noWait) {
    return ::recv(s, buffer, size, noWait ? MSG_DONTWAIT : 0);
}

bool SetOption(socket_t s, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(s, level, name, value, length) == 0;
}

bool GetOption(socket_t s, int level, int name, void* value, socklen_t* length) {
    return ::getsockopt(s, level, name, value, length) == 0;
}

// A zero timeval means no time-out. Both options are always tried, and true needs both to succeed.
bool SetIoTimeouts(socket_t s, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    const bool in = SetOption(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool out = SetOption(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return in && out;
}

bool ReuseListeningPort(socket_t s) {
    const int one = 1;
    return SetOption(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool SetSendTimeout(socket_t s, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    return SetOption(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SetLinger(socket_t s, int seconds) {
    // A negative count turns lingering off ({0, 0}); 0 lingers for no time, so a close drops
    // unsent data and resets the connection.
    const linger option{seconds >= 0 ? 1 : 0, seconds >= 0 ? seconds : 0};
    return SetOption(s, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

int PendingError(socket_t s) {
    int error = 0;
    socklen_t length = sizeof error;
    return GetOption(s, SOL_SOCKET, SO_ERROR, &error, &length) ? error : -1;
}

bool PeerHasClosed(socket_t s) {
    // Time-out 0: the state is only sampled. POLLHUP, POLLERR and POLLNVAL come unasked, so a
    // hung-up, failed or invalid descriptor counts as closed.
    pollfd p{s, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Pair(OwnedSocket& first, OwnedSocket& second) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Reset closes whatever socket each owner held before.
    first.Reset(ends[0]);
    second.Reset(ends[1]);
    return true;
}

std::optional<Readiness> WaitReadableOrClosed(socket_t readable, socket_t watched, int timeoutMillis) {
    pollfd fds[2] = {{readable, POLLIN, 0}, {watched, POLLRDHUP, 0}};
    // With no watched socket, only the first entry goes to poll.
    const int n = ::poll(fds, watched == INVALID_SOCKET ? 1 : 2, timeoutMillis);
    if (n < 0) return std::nullopt;
    Readiness r;
    // Hang-up and error count as readable, because a read then returns 0 or an error at once
    // instead of waiting.
    r.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    r.watchedClosed = watched != INVALID_SOCKET && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    return r;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string LookupErrorText(int code) { return ::gai_strerror(code); }

NonBlockingScope::NonBlockingScope(socket_t s) : m_socket(s) {
    const int flags = Flags(s);
    // Flags unreadable: the scope stays inactive and changes nothing.
    if (flags < 0) return;
    // Already non-blocking: active, but m_restore stays false, so the destructor leaves the socket
    // non-blocking.
    if ((flags & O_NONBLOCK) != 0) {
        m_active = true;
        return;
    }
    m_active = m_restore = SetNonBlocking(s, true);
}

NonBlockingScope::~NonBlockingScope() {
    if (m_restore) SetNonBlocking(m_socket, false);
}

}  // namespace platform::sockets
