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
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SocketHandoff.h"
#include "platform/UniqueFd.h"

namespace kxds {

namespace {

constexpr int kBacklog = 4;
constexpr std::size_t kMaxTagText = 20;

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

// The listening thread lives as long as the receiver: it is already waiting when a giver
// connects, so a request costs no thread start and no wake-up of its own.
struct SocketReceiver::Native {
    Native(std::string endpoint, platform::UniqueFd listening, platform::UniqueFd stopping)
        : path(std::move(endpoint)), listener(std::move(listening)), stop(std::move(stopping)) {}
    ~Native() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop.Get(), &one, sizeof one);
            thread.join();
        }
        if (listener) ::unlink(path.c_str());
    }

    void Listen();
    // One giver: its socket kept for the armed request and its number answered, or nothing.
    void Serve(int connection);

    std::string path;
    platform::UniqueFd listener;
    platform::UniqueFd stop;

    std::mutex lock;
    bool armed = false;               // a request is running in ReceiveDuring
    std::optional<Received> result;  // what came during it
    std::thread thread;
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
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) {
        ::unlink(path->c_str());
        return Failed(error, "cannot make an event");
    }
    auto native = std::make_unique<Native>(*path, std::move(listener), std::move(stop));
    try {
        native->thread = std::thread(&Native::Listen, native.get());
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return Failed(error, "cannot start the hand-over thread");
    }
    return SocketReceiver(std::move(native));
}

std::optional<SocketReceiver::Received> SocketReceiver::ReceiveDuring(const std::function<void()>& request) {
    Native& n = *m_native;
    {
        std::lock_guard hold(n.lock);
        n.result.reset();
        n.armed = true;
    }
    // However request ends, a socket coming later is refused, not left for the next one.
    struct Disarm {
        Native& n;
        ~Disarm() {
            std::lock_guard hold(n.lock);
            n.armed = false;
        }
    };
    {
        Disarm disarm{n};
        request();
    }
    std::lock_guard hold(n.lock);
    return std::exchange(n.result, std::nullopt);
}

std::optional<SocketReceiver::Received> SocketReceiver::FromAnswer(std::string_view) {
    return std::nullopt;
}

void SocketReceiver::Native::Listen() {
    while (true) {
        std::array<pollfd, 2> fds{{{listener.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}}};
        // No deadline: this is the receiver's idle state, ended by the stop event.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        platform::UniqueFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection && SameUser(connection.Get())) Serve(connection.Get());
    }
}

void SocketReceiver::Native::Serve(int connection) {
    // The giver sends its message right after connecting; a silent one is dropped in time.
    std::array<pollfd, 2> fds{{{connection, POLLIN, 0}, {stop.Get(), POLLIN, 0}}};
    int rc;
    do rc = ::poll(fds.data(), fds.size(), static_cast<int>(kGiverLimit.count()));
    while (rc < 0 && errno == EINTR);
    if (rc <= 0 || fds[1].revents != 0) return;
    auto received = Take(connection);
    if (!received) return;
    const int number = received->socket.Get();
    {
        // Kept before it is answered: the giver's answer to the request follows ours at once.
        std::lock_guard hold(lock);
        if (!armed || result) return;  // nobody asked, or one came already: the giver hears no number
        result = std::move(received);
    }
    const std::string answer = std::to_string(number) + "\n";
    if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
        static_cast<ssize_t>(answer.size()))
        return;
    // The giver will not count it as given: neither may we, unless the request already took it.
    std::lock_guard hold(lock);
    if (result && result->socket.Get() == number) result.reset();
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
