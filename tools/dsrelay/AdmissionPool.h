#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrokerPost.h"
#include "platform/UniqueFd.h"

// The broker's verdicts, asked off the relay's loop: a few worker threads take POSTs from a
// bounded queue; each verdict is handed back through an eventfd the loop watches.
class AdmissionPool {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kWorkers = 4;
    static constexpr std::size_t kMaxQueued = 64;

    struct Verdict {
        std::uint64_t id;
        BrokerOutcome outcome;
    };

    AdmissionPool(BrokerTarget target, std::chrono::milliseconds timeout);
    ~AdmissionPool();  // stops the workers: a POST under way gives up at once
    AdmissionPool(const AdmissionPool&) = delete;
    AdmissionPool& operator=(const AdmissionPool&) = delete;

    bool Start();
    int EventFd() const { return m_event.Get(); }
    // Queues the question for connection id, to be answered by deadline. False when the queue
    // is full. The form (with its token) is wiped either way once done with.
    bool Ask(std::uint64_t id, std::string form, Clock::time_point deadline);
    // The verdicts reached since the last call (the eventfd is drained).
    std::vector<Verdict> Take();

private:
    struct Job {
        std::uint64_t id = 0;
        std::string form;
        Clock::time_point deadline{};
    };
    void Work();

    const BrokerTarget m_target;
    const std::chrono::milliseconds m_timeout;
    platform::UniqueFd m_event;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<Verdict> m_verdicts;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
