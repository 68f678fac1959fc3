/*
 * Blocks the three end signals and reads them from a signalfd, so that a QSocketNotifier can turn
 * them into a call on the event loop. Block runs first, before any thread starts, so that later
 * threads inherit the mask. Watch then attaches the notifier once the application object exists.
 */
#include "qtapp/EndSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace qtapp {

EndSignals EndSignals::Block(const char* program) {
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // SFD_NONBLOCK makes the read loop in Watch stop when no signal is pending instead of hanging
    // the event loop.
    platform::UniqueFd fd(::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd) {
        // Blocked signals nobody reads would make the program deaf to them.
        std::fprintf(stderr, "%s: signals cannot be watched (%s): they end the program at once\n", program,
                     std::strerror(errno));
        ::pthread_sigmask(SIG_UNBLOCK, &endSignals, nullptr);
    }
    return EndSignals(std::move(fd));
}

void EndSignals::Watch(std::function<void()> onEnd) {
    // Without an fd the signals were unblocked again in Block, so they keep their default action
    // and there is nothing to watch.
    if (!m_fd) return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.Get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [fd = m_fd.Get(), onEnd = std::move(onEnd)] {
        signalfd_siginfo info{};
        // Draining every pending record makes several signals that arrive together give one onEnd
        // call, and keeps the notifier from firing again for records already read.
        while (::read(fd, &info, sizeof info) == sizeof info) {
        }
        onEnd();
    });
}

}  // namespace qtapp
