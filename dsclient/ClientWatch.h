#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/NamedEvent.h"
#include "platform/UniqueFd.h"

// Watches the processes of the clients that hold sockets (as process descriptors) and signals
// an event as soon as one of them ends, so that the listener, which waits on that event beside
// its requests, frees their slots at once instead of at the next socket request.
class ClientWatch {
public:
    // How long Watch waits for the watching thread to take the new set.
    static constexpr std::chrono::milliseconds kHandOverLimit{1000};

    ClientWatch() = default;
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    // Starts the watching thread; ended is signalled once for each watched process that ends.
    bool Start(platform::NamedEvent* ended);
    // Watches these process descriptors (copied) instead of the earlier ones, whose copies are
    // closed by the time it returns. False when not started or the copies cannot be made.
    bool Watch(std::span<const int> processes);

private:
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_taken;
    std::vector<platform::UniqueFd> m_next;  // handed to the thread under m_lock
    std::uint64_t m_offered = 0, m_accepted = 0;
    bool m_stop = false;
    platform::NamedEvent* m_ended = nullptr;
    platform::UniqueFd m_wake;  // eventfd: a new set, or the end
    std::thread m_thread;
};
