#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "platform/OwnedHandle.h"

namespace platform {

// One process held so that its end can be seen: a process descriptor (pidfd) on Linux, a
// process handle with the right to wait on it on Windows. It names that very process for as
// long as it is held, even when the pid is reused after the process ended.
class ProcessHandle {
public:
    ProcessHandle() = default;
    // None when there is no such process or it may not be watched (another user's).
    static ProcessHandle Open(pid_t pid);
    // A second handle of the same process, or none.
    ProcessHandle Duplicate() const;

    explicit operator bool() const { return static_cast<bool>(m_handle); }
    pid_t Id() const { return m_id; }
    // Whether the process has ended, seen without waiting; false for none.
    bool HasEnded() const;
    OwnedHandle::Value Native() const { return m_handle.Get(); }

private:
    ProcessHandle(OwnedHandle handle, pid_t id) : m_handle(std::move(handle)), m_id(id) {}
    OwnedHandle m_handle;
    pid_t m_id = 0;
};

// Waits until one of a set of processes ends or another thread wakes the waiter, and never
// longer than the limit it is given. On Linux poll on the process descriptors and an eventfd;
// on Windows WaitForMultipleObjects on the process handles and an auto-reset event, which
// takes at most 64 handles: one is the wake-up, so a wait holds at most kMaxProcesses
// processes, on both systems alike. A process that has ended stays ended: a later wait that
// still holds it returns at once.
class ProcessWatch {
public:
    static constexpr std::size_t kMaxProcesses = 63;

    enum class Outcome {
        Ended,     // at least one of the processes has ended (HasEnded tells which)
        Woken,     // Wake was called
        TimedOut,
        Failed,    // more than kMaxProcesses, a process without a handle, or the system failed
    };

    static std::optional<ProcessWatch> Create();
    ~ProcessWatch();
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;

    // One waiter at a time. A wake-up given while nobody waits ends the next wait at once;
    // several given before a wait count once.
    Outcome Wait(std::span<const ProcessHandle* const> processes, std::chrono::milliseconds limit);
    // From any thread; never blocks.
    void Wake();

private:
    struct Native;  // the wake-up object, per system
    explicit ProcessWatch(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
