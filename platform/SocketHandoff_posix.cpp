/*
 * Gives a socket to another process on Linux. SendSocket builds the receiver's endpoint path from
 * the runtime directory and the pid, connects a non-blocking Unix stream socket to it, checks
 * through SO_PEERCRED that the listener is that pid and this user, sends the descriptor with
 * SCM_RIGHTS, and reads back the decimal number the receiver got. One deadline, fixed at the
 * start, bounds every wait in that chain, so the whole call ends within its limit. AdoptSocket
 * only checks the number, since a descriptor passed this way is already a real one.
 */
#include "platform/SocketHandoff.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"

namespace platform::handoff {

namespace {

constexpr std::string_view kSubdir = "handoff";
constexpr std::string_view kSuffix = ".sock";

using Clock = std::chrono::steady_clock;

// Time left until end, floored at 0, so that once the deadline has passed poll checks and returns
// at once instead of waiting.
int MillisLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until end; false with errno ETIMEDOUT when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point end) {
    // After EINTR the loop works out the time left again, so an interrupted wait still ends at the
    // same deadline and no later.
    while (true) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, MillisLeft(end));
        if (rc > 0) return true;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// received keeps its default of -1 on every failure.
SendResult Fail(SendResult::Outcome outcome, int error) {
    SendResult r;
    r.outcome = outcome;
    r.errorNumber = error;
    return r;
}

// The tag's text is the ordinary data the descriptor rides on, because a stream socket carries
// ancillary data only with at least one data byte. Tag 0 still sends "0", and tag 12 sends "12".
bool SendDescriptor(int channel, int fd, std::size_t tag, Clock::time_point end) {
    // 24 bytes hold any 64-bit size_t, which has at most 20 digits.
    char text[24];
    const auto [last, ec] = std::to_chars(text, text + sizeof text, tag);
    iovec data{text, static_cast<std::size_t>(last - text)};
    // Room and alignment for one cmsghdr carrying a single int.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&msg);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // memcpy because CMSG_DATA need not be aligned for an int.
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    while (true) {
        // MSG_NOSIGNAL makes a vanished receiver give EPIPE rather than SIGPIPE. MSG_DONTWAIT
        // together with the poll below keeps a full socket from waiting past the deadline.
        if (::sendmsg(channel, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(channel, POLLOUT, end)) return false;
    }
}

// The receiver's number, read up to its line feed.
std::optional<int> ReadAnswer(int channel, Clock::time_point end, int& error) {
    // Each recv asks for at most kMaxAnswer minus what is already held, so buffer never overflows.
    // The text must stay below kMaxAnswer, so an answer with its line feed may be 15 bytes at
    // most. "7\n" gives 7, while "7x\n", "-1\n" and a close before the line feed give EPROTO.
    std::string text;
    char buffer[kMaxAnswer];
    while (text.find('\n') == std::string::npos) {
        if (!WaitFor(channel, POLLIN, end)) {
            error = errno;
            return std::nullopt;
        }
        const ssize_t n = ::recv(channel, buffer, kMaxAnswer - text.size(), MSG_DONTWAIT);
        // A wake-up with nothing to read yet goes back to waiting.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) >= kMaxAnswer) {
            error = n < 0 ? errno : EPROTO;
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int value = -1;
    const char* first = text.data();
    const char* newline = first + text.find('\n');
    const auto [last, ec] = std::from_chars(first, newline, value);
    if (ec != std::errc() || last != newline || value < 0) {
        error = EPROTO;
        return std::nullopt;
    }
    return value;
}

// sun_path also needs room for the terminating NUL, so the path must be strictly shorter than it.
std::optional<std::string> EndpointIn(const std::string& dir, pid_t pid) {
    std::string path = dir + "/" + std::to_string(pid) + std::string(kSuffix);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> Dir() { return ObjectNames::RuntimeSubdir(kSubdir); }

std::optional<std::string> EndpointPath(pid_t pid) {
    auto dir = Dir();
    if (!dir) return std::nullopt;
    return EndpointIn(*dir, pid);
}

SendResult SendSocket(pid_t pid, socket_t fd, std::size_t tag, std::chrono::milliseconds limit) {
    // Computed once: the send and the answer share this one deadline.
    const auto end = Clock::now() + limit;
    // The giver makes no directory: the receiver made its own private one, and the peer check
    // below proves who listens, wherever the name leads.
    const std::string runtime = ObjectNames::RuntimeDirName();
    const auto path =
        pid > 0 && !runtime.empty() ? EndpointIn(runtime + "/" + std::string(kSubdir), pid) : std::nullopt;
    if (!path) return Fail(SendResult::Outcome::NoEndpoint, ENOENT);
    UniqueFd channel(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!channel) return Fail(SendResult::Outcome::NoEndpoint, errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the NUL as well; it fits because EndpointIn checked the length.
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    // Any connect failure, such as no file or no listener, counts as NoEndpoint with its errno.
    if (::connect(channel.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail(SendResult::Outcome::NoEndpoint, errno);
    // Anyone of this user could have bound the name: only the named process gets the socket.
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(channel.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return Fail(SendResult::Outcome::WrongPeer, errno);
    // The pid must match exactly and the uid must be this process's effective uid; otherwise
    // nothing is sent.
    if (cred.pid != pid || cred.uid != ::geteuid()) return Fail(SendResult::Outcome::WrongPeer, EPERM);
    if (!SendDescriptor(channel.Get(), fd, tag, end)) return Fail(SendResult::Outcome::SendFailed, errno);
    int error = 0;
    const auto received = ReadAnswer(channel.Get(), end, error);
    if (!received) return Fail(SendResult::Outcome::NoAnswer, error);
    SendResult r;
    r.outcome = SendResult::Outcome::Delivered;
    r.received = *received;
    return r;
}

// A number of 0 or more is taken as the descriptor itself, without checking that it is a socket; a
// negative one gives EBADF.
socket_t AdoptSocket(std::int32_t received) {
    if (received >= 0) return received;
    errno = EBADF;
    return INVALID_SOCKET;
}

}  // namespace platform::handoff
