/*
 * Runs one job at a time on a thread of its own, which it can stop through an eventfd: Stop adds
 * to the eventfd's counter, which makes it readable for the job to see, and Start empties the
 * counter before the next job begins. A job's thread is joined before another starts, and again in
 * the destructor.
 */
#include "sharing/common/ChannelWorker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace sharing {

ChannelWorker::ChannelWorker() : m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChannelWorker::~ChannelWorker() {
    Stop();
    Join();
}

bool ChannelWorker::Start(Job job) {
    if (!m_stop || m_running) return false;
    Join();
    // A stop meant for the last job is not this one's.
    std::uint64_t pending = 0;
    // The eventfd is non-blocking, so when no stop is pending this read returns at once instead of
    // waiting.
    [[maybe_unused]] const ssize_t n = ::read(m_stop.Get(), &pending, sizeof pending);
    m_running = true;
    m_thread = std::thread([this, job = std::move(job)] {
        job(m_stop.Get());
        m_running = false;
    });
    return true;
}

void ChannelWorker::Stop() {
    if (!m_stop) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stop.Get(), &one, sizeof one);
}

void ChannelWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace sharing
