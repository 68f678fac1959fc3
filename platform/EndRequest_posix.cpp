/*
 * Ends a program on SIGINT, SIGTERM or Ask. Install blocks both signals and opens a signalfd for
 * them, plus an eventfd that Ask writes to. Wait polls both descriptors and returns once either is
 * readable.
 */
#include "platform/EndRequest.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace platform {

struct EndRequest::Native {
    UniqueFd signals;
    UniqueFd asked;
};

EndRequest::EndRequest(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
EndRequest::~EndRequest() = default;

std::unique_ptr<EndRequest> EndRequest::Install(int* error) {
    // Taken synchronously: every thread started later inherits the blocked mask.
    sigset_t endSignals;
    ::sigemptyset(&endSignals);
    ::sigaddset(&endSignals, SIGINT);
    ::sigaddset(&endSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    auto native = std::make_unique<Native>();
    native->signals.Reset(::signalfd(-1, &endSignals, SFD_CLOEXEC));
    native->asked.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!native->signals || !native->asked) {
        if (error) *error = errno;
        return nullptr;
    }
    return std::unique_ptr<EndRequest>(new EndRequest(std::move(native)));
}

void EndRequest::Ask() {
    // The eventfd adds each written 1 to its counter, so repeated asks only raise it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_native->asked.Get(), &one, sizeof one);
}

void EndRequest::Wait() {
    pollfd fds[2] = {{m_native->asked.Get(), POLLIN, 0}, {m_native->signals.Get(), POLLIN, 0}};
    // Neither descriptor is read, so a request stays readable and a later Wait returns at once.
    // EINTR restarts the poll, and any other error ends the wait.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
