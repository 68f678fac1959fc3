/*
 * Windows side of the socket calls: Winsock calls reshaped to the POSIX-style contract of the
 * header. Each failure's WSAGetLastError goes through kErrors into errno, and ErrorText maps back
 * the other way for Windows' own text. Winsock has no MSG_DONTWAIT, POLLRDHUP or readable
 * non-blocking flag, so "don't wait" is a zero-time WSAPoll before the call, and a peer's close is
 * found by peeking one byte. Pair builds a loopback connection and keeps only the accepted end
 * whose peer address is its own connecting end. Every entry point starts Winsock through Start
 * first.
 */
#include "platform/Sockets.h"

#include "platform/WindowsError.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace platform::sockets {

namespace {

// Pairs of Winsock code and errno, searched in both directions; a code missing here becomes EIO
// one way and 0 the other.
constexpr std::array<std::pair<int, int>, 24> kErrors{{
    {WSAEWOULDBLOCK, EWOULDBLOCK},   {WSAEINPROGRESS, EINPROGRESS}, {WSAEALREADY, EALREADY},
    {WSAECONNREFUSED, ECONNREFUSED}, {WSAECONNRESET, ECONNRESET},   {WSAECONNABORTED, ECONNABORTED},
    {WSAETIMEDOUT, ETIMEDOUT},       {WSAEHOSTUNREACH, EHOSTUNREACH}, {WSAENETUNREACH, ENETUNREACH},
    {WSAENETDOWN, ENETDOWN},         {WSAENOTCONN, ENOTCONN},       {WSAEISCONN, EISCONN},
    {WSAENOTSOCK, ENOTSOCK},         {WSAEBADF, EBADF},             {WSAEINTR, EINTR},
    {WSAEINVAL, EINVAL},             {WSAEFAULT, EFAULT},           {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL}, {WSAEMFILE, EMFILE},         {WSAENOBUFS, ENOBUFS},
    {WSAESHUTDOWN, EPIPE},           {WSAEACCES, EACCES},           {WSAEAFNOSUPPORT, EAFNOSUPPORT},
}};

int ToErrno(int wsaError) {
    for (const auto& [wsa, posix] : kErrors)
        if (wsa == wsaError) return posix;
    return EIO;
}

int ToWsaError(int error) {
    for (const auto& [wsa, posix] : kErrors)
        if (posix == error) return wsa;
    return 0;
}

// errno from the failed Winsock call just made; the result passes through.
template <typename T>
T Failed(T result) {
    // Read right after the failing call, before any other Winsock call can replace the code.
    errno = ToErrno(::WSAGetLastError());
    return result;
}

// A zero-time WSAPoll: true only when the event is ready right now.
bool ReadyNow(socket_t s, short events) {
    WSAPOLLFD entry{s, events, 0};
    return ::WSAPoll(&entry, 1, 0) > 0;
}

// Tries at taking the right connection on the pair's listener before giving up.
constexpr int kPairAccepts = 4;
// While data waits unread on a watched socket, its close is looked for this often.
constexpr int kWatchInterval = 100;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Caps a no-wait send at kNoWaitChunk, e.g. 200000 bytes go as 65536, so that it fits the room the
// poll saw.
int Clamp(std::size_t size) { return static_cast<int>(size > kNoWaitChunk ? kNoWaitChunk : size); }

}  // namespace

bool Start() {
    // A function-local static, so WSAStartup runs once even with threads racing here; a failed
    // start stays failed for the life of the process.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

socket_t Open(int family, int type, int protocol) {
    if (!Start()) {
        // No Winsock: reported as ENETDOWN.
        errno = ENETDOWN;
        return INVALID_SOCKET;
    }
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of programs started later.
    const socket_t s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? Failed(s) : s;
}

socket_t OpenStream() { return Open(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

// Failed(false) sets errno and yields false, so the expression is false exactly when closesocket
// failed. The same pattern runs through the calls below.
bool Close(socket_t s) { return ::closesocket(s) == 0 || Failed(false); }

void ShutdownSend(socket_t s) { ::shutdown(s, SD_SEND); }

bool Bind(socket_t s, const sockaddr* address, socklen_t length) {
    return ::bind(s, address, length) == 0 || Failed(false);
}

bool Listen(socket_t s, int backlog) { return ::listen(s, backlog) == 0 || Failed(false); }

socket_t Accept(socket_t s, sockaddr* peer, socklen_t* length) {
    const socket_t accepted = ::accept(s, peer, length);
    if (accepted == INVALID_SOCKET) return Failed(accepted);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return accepted;
}

bool Connect(socket_t s, const sockaddr* address, socklen_t length) {
    if (::connect(s, address, length) == 0) return true;
    const int error = ::WSAGetLastError();
    // A non-blocking connect reports WSAEWOULDBLOCK; it becomes EINPROGRESS, as on Linux.
    errno = error == WSAEWOULDBLOCK ? EINPROGRESS : ToErrno(error);
    return false;
}

bool SetNonBlocking(socket_t s, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0 || Failed(false);
}

int Poll(pollfd* entries, std::size_t count, int timeoutMillis) {
    const int n = ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMillis);
    return n == SOCKET_ERROR ? Failed(-1) : n;
}

long Send(socket_t s, const char* data, std::size_t length, bool noWait) {
    // Winsock has no per-call "don't wait": a socket without room says so through poll, and a
    // bounded piece then fits in what poll saw free.
    if (noWait && !ReadyNow(s, POLLOUT)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    // Only a no-wait send is clamped; a blocking one passes the length as an int.
    const int n = ::send(s, data, noWait ? Clamp(length) : static_cast<int>(length), 0);
    return n == SOCKET_ERROR ? Failed(-1L) : n;
}

long Receive(socket_t s, char* buffer, std::size_t size, bool noWait) {
    if (noWait && !ReadyNow(s, POLLIN)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    // recv takes an int size, so very large buffers are read at most INT_MAX bytes at a time.
    const int n = ::recv(s, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
    return n == SOCKET_ERROR ? Failed(-1L) : n;
}

bool SetOption(socket_t s, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(s, level, name, static_cast<const char*>(value), length) == 0 || Failed(false);
}

bool GetOption(socket_t s, int level, int name, void* value, socklen_t* length) {
    return ::getsockopt(s, level, name, static_cast<char*>(value), length) == 0 || Failed(false);
}

bool SetIoTimeouts(socket_t s, int seconds) {
    // Winsock wants milliseconds in a DWORD: 5 seconds gives 5000. A count of 0 or less gives 0,
    // which means no time-out.
    const DWORD millis = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 0;
    const bool in = SetOption(s, SOL_SOCKET, SO_RCVTIMEO, &millis, sizeof millis);
    const bool out = SetOption(s, SOL_SOCKET, SO_SNDTIMEO, &millis, sizeof millis);
    return in && out;
}

bool ReuseListeningPort(socket_t s) {
    const BOOL on = TRUE;
    return SetOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &on, sizeof on);
}

bool SetSendTimeout(socket_t s, int seconds) {
    const DWORD millis = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 0;
    return SetOption(s, SOL_SOCKET, SO_SNDTIMEO, &millis, sizeof millis);
}

bool SetLinger(socket_t s, int seconds) {
    // A negative count gives {0, 0}, which turns lingering off.
    const linger option{static_cast<u_short>(seconds >= 0 ? 1 : 0), static_cast<u_short>(seconds >= 0 ? seconds : 0)};
    return SetOption(s, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

int PendingError(socket_t s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (!GetOption(s, SOL_SOCKET, SO_ERROR, &error, &length)) return -1;
    // SO_ERROR holds a Winsock code, mapped here to errno.
    return error == 0 ? 0 : ToErrno(error);
}

bool PeerHasClosed(socket_t s) {
    WSAPOLLFD entry{s, POLLRDNORM, 0};
    if (::WSAPoll(&entry, 1, 0) != 1) return false;
    // Hang-up, error or an invalid socket mean closed without looking further.
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    // Readable: either data, which stays where it is, or the end of the stream.
    char byte = 0;
    const int n = ::recv(s, &byte, 1, MSG_PEEK);
    // A peek of 0 bytes is the end of the stream. Any error except "would block" means the
    // connection failed.
    return n == 0 || (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

bool Pair(OwnedSocket& first, OwnedSocket& second) {
    OwnedSocket listener(OpenStream());
    OwnedSocket a(OpenStream());
    if (!listener || !a) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname on Windows takes an int length.
    int length = sizeof address;
    // The port is 0, so the system picks a free loopback port; getsockname then reads it back for
    // the connect.
    if (!Bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ||
        !Listen(listener.Get(), 1))
        return false;
    if (::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return Failed(false);
    // a is blocking, so this returns once the connection is made and already queued on the
    // listener.
    if (!Connect(a.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)) return false;
    sockaddr_in mine{};
    length = sizeof mine;
    if (::getsockname(a.Get(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) return Failed(false);
    // Another local program may connect to the listener in the meantime: only the connection
    // from this end is taken. Ours is already queued, so accept does not wait for it.
    for (int i = 0; i < kPairAccepts; ++i) {
        sockaddr_in peer{};
        length = sizeof peer;
        // An accepted socket from another program is closed when b goes out of scope at the end of
        // this pass.
        OwnedSocket b(Accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length));
        if (!b) return false;
        if (SameAddress(peer, mine)) {
            first = std::move(a);
            second = std::move(b);
            return true;
        }
    }
    // Four accepted connections, none from a: the pair gives up with ECONNREFUSED.
    errno = ECONNREFUSED;
    return false;
}

std::optional<Readiness> WaitReadableOrClosed(socket_t readable, socket_t watched, int timeoutMillis) {
    // Winsock has no POLLRDHUP, so the watched socket is polled for readability and then checked
    // with PeerHasClosed.
    WSAPOLLFD entries[2] = {{readable, POLLRDNORM, 0}, {watched, POLLRDNORM, 0}};
    const ULONG count = watched == INVALID_SOCKET ? 1 : 2;
    const int n = ::WSAPoll(entries, count, timeoutMillis);
    if (n == SOCKET_ERROR) return Failed(std::optional<Readiness>());
    Readiness r;
    r.readable = (entries[0].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    if (count == 2 && entries[1].revents != 0) {
        r.watchedClosed = PeerHasClosed(watched);
        // Unread data on the watched socket keeps it ready: wait on the other one alone for a
        // while, so that the caller's loop does not spin.
        if (!r.watchedClosed && !r.readable) {
            WSAPOLLFD only{readable, POLLRDNORM, 0};
            // The short wait is at most kWatchInterval: a limit of -1 or 500 waits 100 ms, and 30
            // waits 30 ms.
            const int wait = timeoutMillis < 0 || timeoutMillis > kWatchInterval ? kWatchInterval : timeoutMillis;
            if (::WSAPoll(&only, 1, wait) > 0) r.readable = true;
        }
    }
    return r;
}

std::string ErrorText(int error) {
    // Finds the Winsock code behind an errno, so the text is Windows' own. An errno missing from
    // kErrors, such as EPROTO, falls back to strerror.
    const int wsa = ToWsaError(error);
    if (wsa == 0) return std::strerror(error);
    const std::string text = WindowsErrorText(static_cast<DWORD>(wsa));
    return text.empty() ? "socket error " + std::to_string(wsa) : text;
}

// A getaddrinfo code is mapped through kErrors; a code outside it becomes EIO and gives that text.
std::string LookupErrorText(int code) { return ErrorText(ToErrno(code)); }

// Windows cannot read a socket's blocking mode, so the scope always sets non-blocking and, on
// success, makes it blocking again at its end.
NonBlockingScope::NonBlockingScope(socket_t s) : m_socket(s) { m_active = m_restore = SetNonBlocking(s, true); }

NonBlockingScope::~NonBlockingScope() {
    if (m_restore) SetNonBlocking(m_socket, false);
}

}  // namespace platform::sockets
