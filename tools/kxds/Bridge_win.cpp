#include "tools/kxds/Bridge.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace {

// Bytes held per direction: a full buffer waits for its reader before more is taken in.
constexpr std::size_t kBufferSize = 64 * 1024;
// Bytes one direction moves before the other gets its turn.
constexpr std::size_t kTurnBudget = 1 << 20;

namespace sockets = platform::sockets;

enum class Step { Blocked, OutOfBudget, Done, Failed };

bool WouldBlock() { return errno == EWOULDBLOCK || errno == EAGAIN; }

struct Direction {
    socket_t src;
    socket_t dst;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::size_t start = 0;
    std::size_t end = 0;
    bool inputEnded = false;
    bool done = false;
    bool waitsToWrite = false;

    bool Pending() const { return end > start; }

    // Moves what can move without waiting; moved counts the bytes passed on.
    Step Pump(std::size_t& moved) {
        while (!done) {
            if (Pending()) {
                const long n = sockets::Send(dst, buffer.data() + start, end - start, true);
                if (n < 0) return WouldBlock() ? (waitsToWrite = true, Step::Blocked) : Step::Failed;
                start += static_cast<std::size_t>(n);
                moved += static_cast<std::size_t>(n);
                if (start == end) start = end = 0;
                continue;
            }
            if (inputEnded) {
                sockets::ShutdownSend(dst);
                done = true;
                break;
            }
            if (moved >= kTurnBudget) return Step::OutOfBudget;
            const long n = sockets::Receive(src, buffer.data(), buffer.size(), true);
            if (n == 0) inputEnded = true;
            else if (n > 0) end = static_cast<std::size_t>(n);
            else return WouldBlock() ? (waitsToWrite = false, Step::Blocked) : Step::Failed;
        }
        return Step::Done;
    }
};

// A desktop's stream is small interactive messages: none waits for the next to fill a packet.
void SendAtOnce(socket_t s) {
    const BOOL on = TRUE;
    sockets::SetOption(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool Bridge(socket_t a, socket_t b, socket_t stop, std::chrono::milliseconds idle) {
    return Bridge(a, b, stop, idle, {});
}

bool Bridge(socket_t a, socket_t b, socket_t stop, std::chrono::milliseconds idle,
            const std::function<void()>& firstFromA) {
    if (!sockets::SetNonBlocking(a, true) || !sockets::SetNonBlocking(b, true)) return false;
    SendAtOnce(a);
    SendAtOnce(b);
    bool heardFromA = false;
    std::array<Direction, 2> dirs{{{a, b}, {b, a}}};
    while (!dirs[0].done || !dirs[1].done) {
        std::array<pollfd, 3> fds{};
        std::size_t used = 0;
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            Direction& d = dirs[i];
            std::size_t moved = 0;
            const Step step = d.Pump(moved);
            if (step == Step::Failed) return false;
            if (i == 0 && !heardFromA && moved > 0) {
                heardFromA = true;
                if (firstFromA) firstFromA();
            }
            // Out of budget: the source is readable, so the poll returns at once for it.
            if (step == Step::Blocked && d.waitsToWrite) fds[used++] = {d.dst, POLLOUT, 0};
            else if (step != Step::Done) fds[used++] = {d.src, POLLIN, 0};
        }
        if (dirs[0].done && dirs[1].done) break;
        fds[used++] = {stop, POLLIN, 0};
        const int rc = sockets::Poll(fds.data(), used, static_cast<int>(idle.count()));
        if (rc == 0 || (rc < 0 && errno != EINTR)) return false;
        if (fds[used - 1].revents != 0) return false;
    }
    return true;
}
