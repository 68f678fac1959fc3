/*
 * Windows side of process watching. ProcessHandle wraps a process handle opened with SYNCHRONIZE,
 * which becomes signalled when the process ends. ProcessWatch wraps an unnamed auto-reset event as
 * its wake-up. Wait passes the event first and the process handles after it to
 * WaitForMultipleObjects, waiting for any one of them. It then maps the returned index to an
 * outcome.
 */
#include <windows.h>

#include "platform/ProcessWatch.h"

#include <vector>

#include "platform/WindowsText.h"

namespace platform {

namespace {

// Converts between the integer kept by OwnedHandle and the HANDLE the API takes.
HANDLE H(OwnedHandle::Value value) { return reinterpret_cast<HANDLE>(value); }
OwnedHandle::Value V(HANDLE handle) { return reinterpret_cast<OwnedHandle::Value>(handle); }

}  // namespace

ProcessHandle ProcessHandle::Open(pid_t pid) {
    if (pid <= 0) return {};
    // Not inherited: a started program must not keep the client's process object alive.
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return {};
    return ProcessHandle(OwnedHandle(V(process)), pid);
}

ProcessHandle ProcessHandle::Duplicate() const {
    if (!m_handle) return {};
    HANDLE copy = nullptr;
    // DUPLICATE_SAME_ACCESS gives the copy the same rights, and FALSE keeps it uninheritable like
    // the original.
    if (!::DuplicateHandle(::GetCurrentProcess(), H(m_handle.Get()), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return {};
    return ProcessHandle(OwnedHandle(V(copy)), m_id);
}

bool ProcessHandle::HasEnded() const {
    // A zero timeout only tests whether the process object is signalled, which it is once the
    // process has exited.
    return m_handle && ::WaitForSingleObject(H(m_handle.Get()), 0) == WAIT_OBJECT_0;
}

struct ProcessWatch::Native {
    OwnedHandle wake;  // auto-reset event
};

ProcessWatch::ProcessWatch(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
ProcessWatch::~ProcessWatch() = default;
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept = default;

std::optional<ProcessWatch> ProcessWatch::Create() {
    // Auto-reset and initially unsignalled: a wait that the event satisfies also resets it, so one
    // wake ends only one wait.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return std::nullopt;
    auto native = std::make_unique<Native>();
    native->wake.Reset(V(event));
    return ProcessWatch(std::move(native));
}

// Setting an event that is already set changes nothing, which is why wakes given before a wait
// count once.
void ProcessWatch::Wake() { ::SetEvent(H(m_native->wake.Get())); }

ProcessWatch::Outcome ProcessWatch::Wait(std::span<const ProcessHandle* const> processes,
                                         std::chrono::milliseconds limit) {
    // WaitForMultipleObjects takes at most 64 handles; the event takes one slot, leaving 63 for
    // processes.
    static_assert(kMaxProcesses + 1 <= MAXIMUM_WAIT_OBJECTS);
    if (processes.size() > kMaxProcesses) return Outcome::Failed;
    std::vector<HANDLE> handles{H(m_native->wake.Get())};
    for (const ProcessHandle* process : processes) {
        if (!process || !*process) return Outcome::Failed;
        handles.push_back(H(process->Native()));
    }
    // The wake-up comes first: a wait that is both woken and sees an end says woken, and the
    // end shows again at the next wait.
    const DWORD rc = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                              WaitMilliseconds(limit));
    if (rc == WAIT_TIMEOUT) return Outcome::TimedOut;
    if (rc == WAIT_OBJECT_0) return Outcome::Woken;
    // Any index after the event is a process: with three processes, WAIT_OBJECT_0 + 1 to + 3 all
    // give Ended. WAIT_FAILED and the abandoned results fall through to Failed.
    if (rc > WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + handles.size()) return Outcome::Ended;
    return Outcome::Failed;
}

}  // namespace platform
