#include "tools/kxds/Bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include "Pipe.h"

namespace {

// Bytes one direction moves before the other gets its turn.
constexpr std::size_t kTurnBudget = 1 << 20;

// A desktop's stream is small interactive messages: none waits for the next to fill a packet.
void SendAtOnce(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on a non-TCP socket
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool Bridge(socket_t a, socket_t b, socket_t stopFd, std::chrono::milliseconds idle) {
    return Bridge(a, b, stopFd, idle, {});
}

bool Bridge(socket_t a, socket_t b, socket_t stopFd, std::chrono::milliseconds idle,
            const std::function<void()>& firstFromA) {
    if (!SetNonBlocking(a) || !SetNonBlocking(b)) return false;
    SendAtOnce(a);
    SendAtOnce(b);
    bool heardFromA = false;
    struct Direction {
        int src, dst;
        Pipe pipe;
        std::string outbox;
    };
    std::array<Direction, 2> dirs{{{a, b, {}, {}}, {b, a, {}, {}}}};
    while (!dirs[0].pipe.Finished() || !dirs[1].pipe.Finished()) {
        std::array<pollfd, 3> fds{};
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            Direction& d = dirs[i];
            std::size_t budget = kTurnBudget;
            const PumpResult r = d.pipe.Finished() ? PumpResult::Done : d.pipe.Pump(d.src, d.dst, d.outbox, budget);
            if (r == PumpResult::Failed) return false;
            if (i == 0 && !heardFromA && budget < kTurnBudget) {
                heardFromA = true;
                if (firstFromA) firstFromA();
            }
            fds[i] = {-1, 0, 0};
            if (r == PumpResult::Blocked) fds[i] = d.pipe.Pending() ? pollfd{d.dst, POLLOUT, 0} : pollfd{d.src, POLLIN, 0};
            // Out of budget: poll returns at once for it, the other direction gets its turn.
            if (r == PumpResult::OutOfBudget) fds[i] = {d.src, POLLIN, 0};
        }
        fds[2] = {stopFd, POLLIN, 0};
        if (dirs[0].pipe.Finished() && dirs[1].pipe.Finished()) break;
        const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(idle.count()));
        if (rc == 0 || (rc < 0 && errno != EINTR)) return false;
        if (fds[2].revents != 0) return false;
    }
    return true;
}
