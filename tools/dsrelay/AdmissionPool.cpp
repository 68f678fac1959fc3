/*
 * Runs broker POSTs on worker threads so the relay's loop never waits on the broker. Ask queues a
 * job under the mutex and wakes one worker, refusing past 64 queued. The worker POSTs, wipes the
 * form, appends a verdict and bumps the eventfd the loop watches, and the loop collects verdicts
 * with Take. The atomic stop flag both ends the workers and, passed into AskBroker, cuts a POST
 * under way short.
 */
#include "AdmissionPool.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "SecretBytes.h"

AdmissionPool::AdmissionPool(BrokerTarget target, std::chrono::milliseconds timeout)
    : m_target(std::move(target)), m_timeout(timeout) {}

AdmissionPool::~AdmissionPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Queued forms still hold tokens, so they are wiped rather than just dropped.
        for (auto& job : m_jobs) Wipe(job.form);
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

bool AdmissionPool::Start() {
    m_event.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_event) return false;
    // The workers inherit a mask without the stop signals: those reach the relay's loop.
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    for (std::size_t i = 0; i < kWorkers; ++i) m_threads.emplace_back([this] { Work(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

bool AdmissionPool::Ask(std::uint64_t id, std::string form, Clock::time_point deadline) {
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.size() < kMaxQueued) {
            // Moved, not copied: the form is longer than any inline string, so its bytes stay put.
            m_jobs.push_back({id, std::move(form), deadline});
            m_wake.notify_one();
            return true;
        }
    }
    Wipe(form);
    return false;
}

std::vector<AdmissionPool::Verdict> AdmissionPool::Take() {
    std::uint64_t count = 0;
    // One read takes the eventfd counter back to zero however many workers wrote to it; with no
    // write since, the nonblocking read fails and is ignored.
    [[maybe_unused]] const ssize_t n = ::read(m_event.Get(), &count, sizeof count);
    std::lock_guard lock(m_mutex);
    return std::exchange(m_verdicts, {});
}

void AdmissionPool::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // duration_cast truncates: 0.9 ms left counts as 0 and is answered TimedOut without a
        // POST.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now());
        // Waited in the queue past its deadline: the relay has refused it already.
        const BrokerOutcome outcome = left.count() <= 0 ? BrokerOutcome::TimedOut
                                                        : AskBroker(m_target, job.form, std::min(left, m_timeout), m_stop);
        Wipe(job.form);
        WipeStackBelow();
        {
            std::lock_guard lock(m_mutex);
            // The verdict is pushed before the eventfd write, so the loop never wakes to find it
            // missing from Take.
            m_verdicts.push_back({job.id, outcome});
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_event.Get(), &one, sizeof one);
    }
}
