/*
 * Windows form of the event: a named auto-reset kernel event, its name mapped through
 * ObjectNames::SharedMemoryPath and its handle kept in an OwnedHandle. Set and Wait go straight to
 * SetEvent and WaitForSingleObject, and WaitForAny to WaitForMultipleObjects. WaitMilliseconds
 * turns every time-out into the system's form.
 */
#include <windows.h>

#include <array>
#include <cerrno>

#include "platform/NamedEvent.h"
#include "platform/ObjectNames.h"
#include "platform/OwnedHandle.h"
#include "platform/WindowsText.h"

namespace platform {

// The handle array below is passed whole to WaitForMultipleObjects, so the list may not exceed
// what that call accepts.
static_assert(kMaxWaitEvents <= MAXIMUM_WAIT_OBJECTS);

struct NamedEvent::Native {
    OwnedHandle event;
};

NamedEvent::NamedEvent(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
NamedEvent::NamedEvent(NamedEvent&& other) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept = default;
NamedEvent::~NamedEvent() = default;

struct EventWaitAccess {
    // A friend of NamedEvent, so WaitForAny can reach the private handle of each event in its
    // list.
    static HANDLE Handle(NamedEvent& event) { return reinterpret_cast<HANDLE>(event.m_native->event.Get()); }
};

std::optional<NamedEvent> NamedEvent::Open(std::string_view name, bool initiallySet, int* error) {
    const auto path = ObjectNames::SharedMemoryPath(name);
    // Auto-reset: each wait that succeeds takes the signal.
    HANDLE event = path ? ::CreateEventW(nullptr, FALSE, initiallySet, WideText(*path).c_str()) : nullptr;
    // A name that cannot be mapped and a failed CreateEventW both end here and are reported as
    // EINVAL, not as the system's own error code.
    if (!event) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    return NamedEvent(std::make_unique<Native>(Native{OwnedHandle(reinterpret_cast<OwnedHandle::Value>(event))}));
}

// On an event that is already signalled, SetEvent leaves it signalled, so several Sets before a
// wait release only one wait.
bool NamedEvent::Set() { return ::SetEvent(EventWaitAccess::Handle(*this)) != 0; }

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
    return ::WaitForSingleObject(EventWaitAccess::Handle(*this), WaitMilliseconds(timeout)) == WAIT_OBJECT_0;
}

WaitResult WaitForAny(std::span<NamedEvent* const> events, std::chrono::milliseconds timeout) {
    WaitResult result;
    // An empty or over-long list returns the default Failed status without waiting.
    if (events.empty() || events.size() > kMaxWaitEvents) return result;
    std::array<HANDLE, kMaxWaitEvents> handles{};
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return result;
        handles[i] = EventWaitAccess::Handle(*events[i]);
    }
    // The lowest signalled index wins, and only its signal is taken.
    const DWORD rc = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), handles.data(), FALSE,
                                              WaitMilliseconds(timeout));
    // A result below WAIT_OBJECT_0 plus the count names the signalled handle: with three events,
    // WAIT_OBJECT_0 + 2 gives index 2. WAIT_ABANDONED and WAIT_FAILED leave the status at Failed.
    if (rc < WAIT_OBJECT_0 + events.size()) {
        result.status = WaitResult::Status::Signalled;
        result.index = rc - WAIT_OBJECT_0;
    } else if (rc == WAIT_TIMEOUT) {
        result.status = WaitResult::Status::TimedOut;
    }
    return result;
}

}  // namespace platform
