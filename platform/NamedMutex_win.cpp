/*
 * Windows form of the mutex: a named kernel mutex, which is natively recursive for its owner
 * thread and reports a dead owner as WAIT_ABANDONED. Open creates it not owned, or opens the
 * existing one of that name. Lock maps the wait's outcome onto LockResult, and Unlock calls
 * ReleaseMutex.
 */
#include <windows.h>

#include <cerrno>

#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/OwnedHandle.h"
#include "platform/WindowsText.h"

namespace platform {

struct NamedMutex::Native {
    OwnedHandle mutex;
};

NamedMutex::NamedMutex(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept = default;
NamedMutex::~NamedMutex() = default;

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, int* error) {
    const auto path = ObjectNames::SharedMemoryPath(name);
    // FALSE: the creator does not take ownership, so the first Lock decides who holds the mutex.
    HANDLE mutex = path ? ::CreateMutexW(nullptr, FALSE, WideText(*path).c_str()) : nullptr;
    if (!mutex) {
        // A name held by an object of another kind is refused as on Linux.
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    return NamedMutex(std::make_unique<Native>(Native{OwnedHandle(reinterpret_cast<OwnedHandle::Value>(mutex))}));
}

NamedMutex::LockResult NamedMutex::Lock(std::chrono::milliseconds timeout) {
    // WaitMilliseconds converts the time-out into the DWORD milliseconds that WaitForSingleObject
    // takes.
    switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(m_native->mutex.Get()), WaitMilliseconds(timeout))) {
        case WAIT_OBJECT_0: return LockResult::Acquired;
        // The waiting thread now owns the mutex, exactly as on Acquired.
        case WAIT_ABANDONED: return LockResult::Abandoned;
        case WAIT_TIMEOUT: return LockResult::TimedOut;
        // Any other result, such as WAIT_FAILED, is reported as Failed.
        default: return LockResult::Failed;
    }
}

// ReleaseMutex fails when the calling thread does not own the mutex, and each successful Lock
// needs one call here.
bool NamedMutex::Unlock() { return ::ReleaseMutex(reinterpret_cast<HANDLE>(m_native->mutex.Get())) != 0; }

}  // namespace platform
