#include "tools/kxds/SocketReceiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/SocketHandoff.h"

namespace kxds {

namespace {

constexpr int kBacklog = 4;
constexpr std::size_t kMaxTagText = 20;

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SameUser(int connection) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

std::optional<SocketReceiver> Failed(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return std::nullopt;
}

// One giver's message: the descriptor, or none for a message without exactly one.
std::optional<SocketReceiver::Received> Take(int connection);

}  // namespace

struct SocketReceiver::Native {
    std::string path;
    platform::UniqueFd listener;
    platform::UniqueFd wake;

    ~Native() {
        if (listener) ::unlink(path.c_str());
    }
};

SocketReceiver::SocketReceiver(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
SocketReceiver::~SocketReceiver() = default;
SocketReceiver::SocketReceiver(SocketReceiver&& other) noexcept = default;

std::optional<SocketReceiver> SocketReceiver::Open(std::string* error) {
    const auto path = platform::handoff::EndpointPath(::getpid());
    if (!path) return Failed(error, "no private hand-over directory");
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return Failed(error, "cannot make the hand-over socket");
    // A name left by an earlier process with this pid is stale: this pid is ours now.
    ::unlink(path->c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Failed(error, "cannot bind " + *path);
    if (::listen(listener.Get(), kBacklog) != 0) {
        ::unlink(path->c_str());
        return Failed(error, "cannot listen on " + *path);
    }
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        ::unlink(path->c_str());
        return Failed(error, "cannot make an event");
    }
    return SocketReceiver(std::unique_ptr<Native>(new Native{*path, std::move(listener), std::move(wake)}));
}

void SocketReceiver::Cancel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_native->wake.Get(), &one, sizeof one);
}

void SocketReceiver::ClearCancel() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_native->wake.Get(), &count, sizeof count);
}

std::optional<SocketReceiver::Received> SocketReceiver::Receive(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        std::array<pollfd, 2> fds{{{m_native->listener.Get(), POLLIN, 0}, {m_native->wake.Get(), POLLIN, 0}}};
        const int rc = ::poll(fds.data(), fds.size(), MillisLeft(end));
        if (rc == 0) return std::nullopt;
        if (rc < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (fds[1].revents != 0) return std::nullopt;
        platform::UniqueFd connection(::accept4(m_native->listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        if (!SameUser(connection.Get())) continue;
        // The giver waits for the answer; its message is already there or comes at once.
        pollfd in{connection.Get(), POLLIN, 0};
        if (::poll(&in, 1, MillisLeft(end)) <= 0) continue;
        auto received = Take(connection.Get());
        if (!received) continue;
        const std::string answer = std::to_string(received->socket.Get()) + "\n";
        if (::send(connection.Get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(answer.size()))
            continue;
        return received;
    }
}

std::optional<SocketReceiver::Received> SocketReceiver::FromAnswer(std::string_view) {
    return std::nullopt;
}

namespace {

std::optional<SocketReceiver::Received> Take(int connection) {
    char text[kMaxTagText];
    iovec data{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(connection, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    // Every descriptor that came is owned here, so that none is left open by a bad message.
    std::vector<platform::UniqueFd> fds;
    for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
            fds.emplace_back(fd);
        }
    }
    std::size_t tag = 0;
    const auto [last, ec] = std::from_chars(text, text + n, tag);
    if (fds.size() != 1 || (msg.msg_flags & MSG_CTRUNC) != 0 || ec != std::errc() || last != text + n)
        return std::nullopt;
    return SocketReceiver::Received{tag, platform::sockets::OwnedSocket(fds.front().Release())};
}

}  // namespace

}  // namespace kxds
