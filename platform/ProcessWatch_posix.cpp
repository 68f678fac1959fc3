/*
 * Linux side of process watching. A ProcessHandle holds a pidfd, which becomes readable once its
 * process ends, and a ProcessWatch holds a nonblocking eventfd as its wake-up. Wait builds one
 * poll set with the eventfd at index 0 followed by the given handles. It polls until something is
 * ready, the limit passes or poll fails. Only the eventfd is ever read, so an ended process stays
 * readable for later waits.
 */
#include "platform/ProcessWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left waits 1 ms rather than spinning with 0; a past deadline gives 0, a
// single poll that does not wait.
int MillisLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ProcessHandle ProcessHandle::Open(pid_t pid) {
    if (pid <= 0) return {};
    // Called through syscall directly; it fails when no process has that pid, which Open reports
    // as none.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return {};
    // A pidfd is opened close-on-exec: no started program keeps it.
    return ProcessHandle(OwnedHandle(fd), pid);
}

ProcessHandle ProcessHandle::Duplicate() const {
    if (!m_handle) return {};
    // F_DUPFD_CLOEXEC keeps close-on-exec on the copy, which a plain dup would drop.
    const int fd = ::fcntl(static_cast<int>(m_handle.Get()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return {};
    return ProcessHandle(OwnedHandle(fd), m_id);
}

bool ProcessHandle::HasEnded() const {
    if (!m_handle) return false;
    pollfd ended{static_cast<int>(m_handle.Get()), POLLIN, 0};
    // A zero timeout only checks; poll returns 1 once the pidfd is readable, and an error reads as
    // not ended.
    return ::poll(&ended, 1, 0) > 0;
}

struct ProcessWatch::Native {
    OwnedHandle wake;  // eventfd
};

ProcessWatch::ProcessWatch(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
ProcessWatch::~ProcessWatch() = default;
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept = default;

std::optional<ProcessWatch> ProcessWatch::Create() {
    // Nonblocking so that neither Wake's write nor Wait's read of the counter can block.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::nullopt;
    auto native = std::make_unique<Native>();
    native->wake.Reset(fd);
    return ProcessWatch(std::move(native));
}

void ProcessWatch::Wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter; several wakes add up, and the one read in Wait clears them
    // all, which is why they count once.
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(m_native->wake.Get()), &one, sizeof one);
}

ProcessWatch::Outcome ProcessWatch::Wait(std::span<const ProcessHandle* const> processes,
                                         std::chrono::milliseconds limit) {
    if (processes.size() > kMaxProcesses) return Outcome::Failed;
    const int wake = static_cast<int>(m_native->wake.Get());
    std::vector<pollfd> polled{pollfd{wake, POLLIN, 0}};
    for (const ProcessHandle* process : processes) {
        if (!process || !*process) return Outcome::Failed;
        polled.push_back(pollfd{static_cast<int>(process->Native()), POLLIN, 0});
    }
    const auto end = Clock::now() + limit;
    while (true) {
        // The time left is computed again after each EINTR, so interruptions do not stretch the
        // wait past limit.
        const int rc = ::poll(polled.data(), polled.size(), MillisLeft(end));
        if (rc == 0) return Outcome::TimedOut;
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Outcome::Failed;
        }
        // The eventfd is checked before the processes: when both are ready the result is Woken,
        // and the ended process shows again at the next wait.
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
            return Outcome::Woken;
        }
        // Any other ready descriptor is a process; the caller asks HasEnded which one ended.
        return Outcome::Ended;
    }
}

}  // namespace platform
