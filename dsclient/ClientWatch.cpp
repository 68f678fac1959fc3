#include "dsclient/ClientWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/UniqueFd.h"

namespace {

void Wake(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

}  // namespace

ClientWatch::~ClientWatch() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard hold(m_lock);
        m_stop = true;
    }
    Wake(m_wake.Get());
    m_thread.join();
}

bool ClientWatch::Start(platform::NamedEvent* ended) {
    if (m_thread.joinable()) return true;
    m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake || !ended) return false;
    m_ended = ended;
    try {
        m_thread = std::thread(&ClientWatch::Loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool ClientWatch::Watch(std::span<const int> processes) {
    if (!m_thread.joinable()) return false;
    std::vector<platform::UniqueFd> copies;
    for (const int fd : processes) {
        platform::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!copy) return false;
        copies.push_back(std::move(copy));
    }
    std::unique_lock hold(m_lock);
    m_next = std::move(copies);
    const std::uint64_t offer = ++m_offered;
    Wake(m_wake.Get());
    // The thread closes the copies it drops: waiting for it keeps no stale copy open after a
    // slot was released.
    return m_taken.wait_for(hold, kHandOverLimit, [&] { return m_accepted >= offer; });
}

void ClientWatch::Loop() {
    std::vector<platform::UniqueFd> watched;
    std::vector<bool> reported;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard hold(m_lock);
            if (m_stop) return;
            if (m_accepted != m_offered) {
                watched = std::move(m_next);
                m_next.clear();
                reported.assign(watched.size(), false);
                m_accepted = m_offered;
                m_taken.notify_all();
            }
        }
        polled.assign(1, pollfd{m_wake.Get(), POLLIN, 0});
        for (std::size_t i = 0; i < watched.size(); ++i)
            // A process that ended stays readable: it is reported once, not polled again.
            polled.push_back(pollfd{reported[i] ? -1 : watched[i].Get(), POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake.Get(), &count, sizeof count);
        }
        bool anyEnded = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (!reported[i] && polled[i + 1].revents) {
                reported[i] = true;
                anyEnded = true;
            }
        }
        if (anyEnded) m_ended->Set();
    }
}
