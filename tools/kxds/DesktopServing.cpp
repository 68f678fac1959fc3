/*
 * Carries desktop traffic between viewers and a desktop server, or between a joined desktop and a
 * local viewer, by handing socket pairs to Bridge. ServeSharedDesktop either loops on a listening
 * socket, giving each accepted viewer to Viewers, which opens the desktop and runs Bridge on that
 * viewer's own jthread and reports the live count, or serves a single relay connection inline.
 * Every wait also watches the stop socket. It is polled but never read, so it stays readable for
 * every thread and for the final Stopped check that picks the ServeEnd.
 */
#include "tools/kxds/DesktopServing.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "tools/kxds/Bridge.h"
#include "tools/kxds/Endpoint.h"

namespace kxds {

namespace {

namespace sockets = platform::sockets;

// True when stop has any pending event; the zero timeout makes this a check, not a wait.
bool Stopped(socket_t stop) {
    pollfd p{stop, POLLIN, 0};
    return sockets::Poll(&p, 1, 0) > 0;
}

// The viewers of a listening socket: a count that the callback follows, and their threads,
// taken back as they finish.
class Viewers {
public:
    // The callback is held by reference; this is sound here because Viewers lives only inside
    // ServeListener, whose caller holds the function.
    explicit Viewers(const std::function<void(int)>& report) : m_report(report) {}
    // Clearing the list joins every viewer thread, so no thread outlives open, report or this
    // object.
    ~Viewers() { m_threads.clear(); }

    // Viewers taken in, those still being let in included.
    int Taken() {
        TakeBackFinished();
        return static_cast<int>(m_threads.size());
    }

    void Add(sockets::OwnedSocket viewer, const DesktopOpener& open, socket_t stopFd, std::chrono::seconds idle) {
        // Emplaced before the thread starts so that the lambda can hold &slot.
        auto& slot = m_threads.emplace_back();
        slot.thread = std::jthread([this, &slot, &open, v = std::move(viewer), stopFd, idle] {
            // Opened on the viewer's thread with kFirstWordsLimit as the silence bound, so a slow
            // opener holds up only this viewer, never the accept loop.
            const DesktopLink link = open(v.Get(), stopFd, kFirstWordsLimit);
            if (link.desktop) {
                // Counted only once the desktop is open; a viewer that is turned away never
                // changes the count.
                Changed(+1);
                Bridge(v.Get(), link.desktop.Get(), stopFd, idle);
                Changed(-1);
            } else if (link.unreachable) {
                std::fprintf(stderr, "kxds: the desktop server does not answer; viewer turned away\n");
            }
            // Set last, so TakeBackFinished removes, and thereby joins, only a thread that is past
            // all its work.
            slot.done = true;
        });
    }

private:
    struct Slot {
        std::jthread thread;
        std::atomic<bool> done{false};
    };

    void TakeBackFinished() {
        m_threads.remove_if([](const Slot& slot) { return slot.done.load(); });
    }
    void Changed(int by) {
        std::lock_guard lock(m_reportLock);
        // Counting and reporting under one lock keeps reports in order: from 3, two viewers
        // leaving give 2 then 1, never 1 then 2.
        const int now = m_count += by;
        if (m_report) m_report(now);
    }

    const std::function<void(int)>& m_report;
    int m_count = 0;  // under m_reportLock
    std::mutex m_reportLock;
    std::list<Slot> m_threads;  // a list: a running thread's slot never moves
};

ServeEnd ServeListener(socket_t listener, const DesktopOpener& open, socket_t stopFd, std::chrono::seconds idle,
                       const std::function<void(int)>& report) {
    Viewers viewers(report);
    while (true) {
        std::array<pollfd, 2> fds{{{listener, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        // A poll interrupted by a signal retries; fds is rebuilt each turn, so its revents stay
        // zero and the checks below fall through to continue. Any other poll failure ends the
        // loop.
        if (sockets::Poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return ServeEnd::Ended;
        // Stop is checked before the listener, so no pending viewer is taken once stop is
        // readable.
        if (fds[1].revents != 0) return ServeEnd::Stopped;
        if (fds[0].revents == 0) continue;
        sockets::OwnedSocket viewer(sockets::Accept(listener));
        if (!viewer) continue;
        // Finished threads are reaped first, so the limit counts only viewers still open or being
        // opened; the refused socket is dropped as viewer leaves scope.
        if (viewers.Taken() >= kMaxViewers) {
            std::fprintf(stderr, "kxds: %d viewers already: one more turned away\n", kMaxViewers);
            continue;
        }
        viewers.Add(std::move(viewer), open, stopFd, idle);
    }
}

DesktopOpener ConnectingTo(const sockaddr_in& desktop) {
    // The viewer socket, stop and silence are ignored; any failure to connect counts as
    // unreachable, so this opener never turns a viewer away for another reason.
    return [desktop](socket_t, socket_t, std::chrono::seconds) {
        DesktopLink link;
        link.desktop = ConnectTo(desktop);
        link.unreachable = !link.desktop;
        return link;
    };
}

}  // namespace

ServeEnd ServeSharedDesktop(socket_t handed, bool listening, const sockaddr_in& desktop, socket_t stopFd,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers) {
    return ServeSharedDesktop(handed, listening, ConnectingTo(desktop), stopFd, idle, viewers);
}

ServeEnd ServeSharedDesktop(socket_t handed, bool listening, const DesktopOpener& open, socket_t stopFd,
                            std::chrono::seconds idle, const std::function<void(int)>& viewers) {
    if (listening) return ServeListener(handed, open, stopFd, idle, viewers);
    // In relay mode the opener gets idle, not kFirstWordsLimit, as the silence bound.
    const DesktopLink link = open(handed, stopFd, idle);
    if (link.unreachable) return ServeEnd::DesktopUnreachable;
    // No desktop and not unreachable: the opener turned the viewer away, and the result is Stopped
    // or Ended depending on stop.
    if (!link.desktop) return Stopped(stopFd) ? ServeEnd::Stopped : ServeEnd::Ended;
    // The relay pairs a viewer only later: the viewer is there once its first bytes come.
    bool viewing = link.viewerSpoke;
    if (viewing && viewers) viewers(1);
    // Bridge's callback reports 1 only the first time it runs, and only when viewerSpoke had not
    // already reported it.
    Bridge(handed, link.desktop.Get(), stopFd, idle, [&] {
        if (viewing) return;
        viewing = true;
        if (viewers) viewers(1);
    });
    // 0 is reported only after a 1, so the callback sees a viewer arrive before it sees one leave.
    if (viewing && viewers) viewers(0);
    return Stopped(stopFd) ? ServeEnd::Stopped : ServeEnd::Ended;
}

ServeEnd ServeJoinedDesktop(socket_t handed, socket_t listener, socket_t stopFd, std::chrono::milliseconds wait,
                            std::chrono::seconds idle) {
    std::array<pollfd, 2> fds{{{listener, POLLIN, 0}, {stopFd, POLLIN, 0}}};
    sockets::OwnedSocket local;
    // Accepts only if the listener itself is ready within wait; a readable stop alone skips the
    // accept.
    if (sockets::Poll(fds.data(), fds.size(), static_cast<int>(wait.count())) > 0 && fds[0].revents != 0)
        local.Reset(sockets::Accept(listener));
    // No viewer accepted: a readable stop means Stopped; otherwise the wait ran out or Accept
    // failed, both NoViewer.
    if (!local) return Stopped(stopFd) ? ServeEnd::Stopped : ServeEnd::NoViewer;
    Bridge(handed, local.Get(), stopFd, idle);
    return Stopped(stopFd) ? ServeEnd::Stopped : ServeEnd::Ended;
}

ServeEnd ForwardJoinedDesktop(socket_t handed, const sockaddr_in& target, socket_t stopFd, std::chrono::seconds idle) {
    // ConnectTo's default limit applies, so a target that does not answer gives DesktopUnreachable
    // after at most that long.
    sockets::OwnedSocket local = ConnectTo(target);
    if (!local) return ServeEnd::DesktopUnreachable;
    Bridge(handed, local.Get(), stopFd, idle);
    return Stopped(stopFd) ? ServeEnd::Stopped : ServeEnd::Ended;
}

}  // namespace kxds
