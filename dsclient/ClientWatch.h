#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/NamedEvent.h"
#include "platform/ProcessWatch.h"

// Watches the processes of the clients that hold sockets and signals an event as soon as one
// of them ends, so that the listener, which waits on that event beside its requests, frees
// their slots at once instead of at the next socket request.
class ClientWatch {
public:
    // How long Watch waits for the watching thread to take the new set.
    static constexpr std::chrono::milliseconds kHandOverLimit{1000};
    // The longest single wait of the watching thread; it waits again after each.
    static constexpr std::chrono::milliseconds kWaitSlice{10'000};
    // The most processes watched at once (the system's limit of one wait).
    static constexpr std::size_t kMaxWatched = platform::ProcessWatch::kMaxProcesses;

    ClientWatch() = default;
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    // Starts the watching thread; ended is signalled once for each watched process that ends.
    bool Start(platform::NamedEvent* ended);
    // Ends the watching thread and lets go of its processes. Called before the library can be
    // unloaded: on Windows a thread cannot be joined from a library's unloading (the loader
    // lock is held there, and the ending thread needs it).
    void Stop();
    // Watches these processes instead of the earlier ones. When an earlier process is left out,
    // its handle is closed by the time this returns; a set that only adds returns at once. False
    // when not started, when there are more than kMaxWatched, or when the thread did not take a
    // smaller set in time.
    bool Watch(std::vector<platform::ProcessHandle> processes);

private:
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_taken;
    std::vector<platform::ProcessHandle> m_next;  // handed to the thread under m_lock
    std::vector<pid_t> m_offeredIds;              // the processes of the last set offered
    std::uint64_t m_offered = 0, m_accepted = 0;
    bool m_stop = false;
    platform::NamedEvent* m_ended = nullptr;
    std::optional<platform::ProcessWatch> m_watch;  // woken for a new set, or the end
    std::thread m_thread;
};
