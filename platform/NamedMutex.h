#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/SharedObject.h"

namespace platform {

// A mutex shared by name between threads and processes, with the semantics of a Windows
// named mutex: timed wait, recursive for its owner thread, and "abandoned" when its owner
// died holding it (a robust process-shared pthread mutex in a shared-memory object).
class NamedMutex {
public:
    enum class LockResult {
        Acquired,
        Abandoned,  // the owner died holding it; the caller now owns it and the state is reset
        TimedOut,
        Failed,
    };

    // Opens the mutex or creates it (not owned). On failure error (when given) gets errno.
    static std::optional<NamedMutex> Open(std::string_view name, int* error = nullptr);

    LockResult Lock(std::chrono::milliseconds timeout);
    // False when the calling thread does not own the mutex.
    bool Unlock();

private:
    explicit NamedMutex(SharedObject object) : m_object(std::move(object)) {}

    SharedObject m_object;
};

}  // namespace platform
