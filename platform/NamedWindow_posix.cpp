#include "platform/NamedWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// The longest a connected peer may take to write its command before it is dropped, so that
// one silent peer cannot stall the window.
constexpr std::chrono::milliseconds kReadTimeout{2'000};
constexpr std::string_view kSubdir = "windows";
constexpr std::string_view kSuffix = ".sock";
constexpr mode_t kSocketMode = 0600;
constexpr int kBacklog = 64;
constexpr std::uint32_t kWantsReply = 1;
constexpr std::size_t kMessageSize = 8;  // command, flags: two 32-bit words in host order
constexpr char kHandled = 'H';

// '@' joins class and title, so it is escaped inside them: "a@b"+"c" and "a"+"b@c" stay apart.
std::optional<std::string> EscapePart(std::string_view part) {
    auto escaped = ObjectNames::Escape(part);
    if (!escaped) return std::nullopt;
    std::string out;
    for (char c : *escaped) {
        if (c == '@') out.append("%40");
        else out.push_back(c);
    }
    return out;
}

std::optional<sockaddr_un> Address(const std::string& path) {
    sockaddr_un addr {};
    if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool PeerIsSameUser(int fd) {
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    return cred.uid == ::geteuid();
}

// One connect that never waits: a connected socket, or none with errno set (ECONNREFUSED: a
// file with no listener; EAGAIN: a listener whose queue is full, as a stopped owner's becomes).
UniqueFd ConnectOnce(const std::string& path) {
    auto addr = Address(path);
    if (!addr) {
        errno = ENAMETOOLONG;
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        fd.Reset();
        errno = error;
        return {};
    }
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes a socket file whose owner is gone, but only the file that was probed: a window
// created at that name in the meantime keeps its endpoint.
void RemoveStale(const std::string& path, const struct stat& probed) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return;
    if (!SameFile(now, probed) || !S_ISSOCK(now.st_mode) || now.st_uid != ::geteuid()) return;
    ::unlink(path.c_str());
}

enum class Reach { Connected, Busy, Absent };

struct Contact {
    Reach reach = Reach::Absent;
    UniqueFd fd;
};

using Clock = std::chrono::steady_clock;

// Connects to a live window: a stale file is removed, a window of another user counts as none.
// A full queue is tried again until the deadline; without one it is reported at once.
Contact ConnectLive(const std::string& path, std::optional<Clock::time_point> deadline = std::nullopt) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISSOCK(before.st_mode) || before.st_uid != ::geteuid()) return {};
    for (;;) {
        UniqueFd fd = ConnectOnce(path);
        if (fd) {
            if (!PeerIsSameUser(fd.Get())) return {};
            return {Reach::Connected, std::move(fd)};
        }
        if (errno == ECONNREFUSED) RemoveStale(path, before);
        if (errno != EAGAIN) return {};
        const auto now = Clock::now();
        if (!deadline || now >= *deadline) return {Reach::Busy, {}};
        std::this_thread::sleep_for(std::min<Clock::duration>(NamedWindow::kBusyRetry, *deadline - now));
    }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int PollMs(Clock::duration timeout) {
    // Rounded up, so a wait never ends before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

NamedWindow::Delivery Deliver(std::string_view windowClass, std::string_view title, std::uint32_t command,
                              std::chrono::milliseconds limit, bool waitHandled) {
    auto path = NamedWindow::EndpointPath(windowClass, title);
    if (!path) return NamedWindow::Delivery::Failed;
    const auto deadline = Clock::now() + limit;
    Contact contact = ConnectLive(*path, deadline);
    if (contact.reach == Reach::Busy) return NamedWindow::Delivery::Busy;
    if (contact.reach == Reach::Absent) return NamedWindow::Delivery::NoWindow;
    const int fd = contact.fd.Get();
    std::array<std::uint32_t, 2> message {command, waitHandled ? kWantsReply : 0};
    static_assert(sizeof(message) == kMessageSize);
    // Eight bytes always fit a new connection's buffer, so the non-blocking send is whole.
    if (!WriteAll(fd, message.data(), sizeof(message))) return NamedWindow::Delivery::Failed;
    if (!waitHandled) return NamedWindow::Delivery::Delivered;

    pollfd pfd {fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, PollMs(deadline - Clock::now()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return NamedWindow::Delivery::TimedOut;
    if (rc < 0) return NamedWindow::Delivery::Failed;
    char answer = 0;
    ssize_t n;
    do {
        n = ::read(fd, &answer, 1);
    } while (n < 0 && errno == EINTR);
    return (n == 1 && answer == kHandled) ? NamedWindow::Delivery::Delivered : NamedWindow::Delivery::Failed;
}

}  // namespace

struct NamedWindow::Native {
    std::string path;
    struct stat file {};  // the endpoint this window made: only that one is removed on destruction
    UniqueFd listener;
    UniqueFd wake;  // eventfd: written once to stop the thread
    Handler handler;
    std::thread thread;

    void Run();
    void Serve(int connection);
};

std::optional<std::string> NamedWindow::EndpointPath(std::string_view windowClass, std::string_view title) {
    auto cls = EscapePart(windowClass);
    auto ttl = EscapePart(title);
    if (!cls || !ttl) return std::nullopt;
    std::string file = *cls + "@" + *ttl + std::string(kSuffix);
    if (file.size() > ObjectNames::kMaxFileName) return std::nullopt;
    auto dir = ObjectNames::RuntimeSubdir(kSubdir);
    if (!dir) return std::nullopt;
    std::string path = *dir + "/" + file;
    if (!Address(path)) return std::nullopt;
    return path;
}

std::unique_ptr<NamedWindow> NamedWindow::Create(std::string_view windowClass, std::string_view title,
                                                 Handler handler) {
    return TryCreate(windowClass, title, std::move(handler)).window;
}

NamedWindow::Created NamedWindow::TryCreate(std::string_view windowClass, std::string_view title, Handler handler) {
    const auto failed = [](int error) { return Created {nullptr, false, error != 0 ? error : EINVAL}; };
    if (!handler) return failed(EINVAL);
    errno = 0;
    auto path = EndpointPath(windowClass, title);
    if (!path) return failed(errno);
    // Bound and listening under a private name first, then linked to its name: a socket
    // between bind and listen refuses connections and would look stale to a finder.
    static std::atomic<unsigned> counter{0};
    const std::string dir = path->substr(0, path->rfind('/') + 1);
    const std::string temporary =
        dir + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    auto addr = Address(temporary);
    if (!addr) return failed(ENAMETOOLONG);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return failed(errno);
    ::unlink(temporary.c_str());  // left by an earlier process of this pid that was killed
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return failed(errno);
    int error = 0;
    bool taken = false;
    if (::chmod(temporary.c_str(), kSocketMode) != 0 || ::listen(listener.Get(), kBacklog) != 0) {
        error = errno;
    } else if (::link(temporary.c_str(), path->c_str()) != 0) {
        error = errno;
        // A live or busy window keeps its name; a stale file is cleared and the name taken over.
        if (error == EEXIST) {
            taken = ConnectLive(*path).reach != Reach::Absent;
            if (!taken) error = ::link(temporary.c_str(), path->c_str()) == 0 ? 0 : errno;
        }
    }
    ::unlink(temporary.c_str());
    if (taken) return {nullptr, true, EEXIST};
    if (error != 0) return failed(error);
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return failed(errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
        error = errno;
        ::unlink(path->c_str());
        return failed(error);
    }
    auto native = std::make_unique<Native>();
    native->path = std::move(*path);
    native->file = st;
    native->listener = std::move(listener);
    native->wake = std::move(wake);
    native->handler = std::move(handler);
    native->thread = std::thread([n = native.get()] { n->Run(); });
    return {std::unique_ptr<NamedWindow>(new NamedWindow(std::move(native))), false, 0};
}

NamedWindow::NamedWindow(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

NamedWindow::~NamedWindow() {
    std::uint64_t one = 1;
    if (::write(m_native->wake.Get(), &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
        // An eventfd write only fails on overflow, which one write cannot reach.
    }
    if (m_native->thread.joinable()) m_native->thread.join();
    // Unlinked before closing: a finder then sees no file rather than a refused one.
    struct stat st {};
    if (::lstat(m_native->path.c_str(), &st) == 0 && SameFile(st, m_native->file)) ::unlink(m_native->path.c_str());
}

void NamedWindow::Native::Run() {
    for (;;) {
        std::array<pollfd, 2> fds {{{listener.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}}};
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        // Served one at a time in accept order, so commands are handled in the order sent.
        if (PeerIsSameUser(connection.Get())) Serve(connection.Get());
    }
}

void NamedWindow::Native::Serve(int connection) {
    std::array<std::uint32_t, 2> message {};
    auto* bytes = reinterpret_cast<char*>(message.data());
    std::size_t got = 0;
    while (got < kMessageSize) {
        std::array<pollfd, 2> fds {{{connection, POLLIN, 0}, {wake.Get(), POLLIN, 0}}};
        int rc = ::poll(fds.data(), fds.size(), PollMs(kReadTimeout));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || fds[1].revents) return;
        ssize_t n = ::read(connection, bytes + got, kMessageSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a finder only connects and closes
        got += static_cast<std::size_t>(n);
    }
    try {
        handler(message[0]);
    } catch (...) {
        // A throwing handler must not end the window's thread (and the process with it).
    }
    if (message[1] & kWantsReply) WriteAll(connection, &kHandled, 1);
}

bool NamedWindow::Find(std::string_view windowClass, std::string_view title) {
    auto path = EndpointPath(windowClass, title);
    return path && ConnectLive(*path).reach != Reach::Absent;
}

NamedWindow::Delivery NamedWindow::PostCommand(std::string_view windowClass, std::string_view title,
                                               std::uint32_t command) {
    return Deliver(windowClass, title, command, kPostTimeout, false);
}

NamedWindow::Delivery NamedWindow::SendCommand(std::string_view windowClass, std::string_view title,
                                               std::uint32_t command, std::chrono::milliseconds timeout) {
    return Deliver(windowClass, title, command, timeout, true);
}

}  // namespace platform
