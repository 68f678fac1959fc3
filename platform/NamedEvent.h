#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>


namespace platform {

// An auto-reset event shared by name between threads and processes: each Set releases exactly
// one wait, and a Set with nobody waiting stays until someone takes it. On Linux a 32-bit word
// in a shared-memory object, slept on with shared futexes; a Windows named event there. Only
// waits block, for at most their time-out; a signal outlives a killed setter.
class NamedEvent {
public:
    // Waits with this time-out never give up.
    static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

    // Opens the event or creates it, signalled when initiallySet (only a creator's choice
    // counts). On failure error (when given) gets errno.
    static std::optional<NamedEvent> Open(std::string_view name, bool initiallySet = false,
                                          int* error = nullptr);

    // Signals the event; a no-op when it is already signalled.
    bool Set();
    // Takes the signal, sleeping up to timeout for it. False on time-out or failure.
    bool Wait(std::chrono::milliseconds timeout);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    ~NamedEvent();

private:
    friend struct EventWaitAccess;
    struct Native;  // the system's object, per system
    explicit NamedEvent(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

struct WaitResult {
    enum class Status { Signalled, TimedOut, Failed };
    Status status = Status::Failed;
    // Which event fired (its position in the list) when Signalled.
    std::size_t index = 0;
};

// Waits until one of the events is signalled and takes that one signal; the others keep
// theirs. When several are signalled, the first in the list wins. At most kMaxWaitEvents (what
// Windows can wait on at once).
inline constexpr std::size_t kMaxWaitEvents = 64;
WaitResult WaitForAny(std::span<NamedEvent* const> events, std::chrono::milliseconds timeout);

}  // namespace platform
