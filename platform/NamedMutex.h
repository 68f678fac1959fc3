#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>


namespace platform {

// A mutex shared by name between threads and processes, with the semantics of a Windows
// named mutex: timed wait, recursive for its owner thread, and "abandoned" when its owner
// died holding it (on Linux a robust process-shared pthread mutex in a shared-memory object).
// Lock blocks at most its time-out; Unlock never blocks.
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

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    ~NamedMutex();

private:
    struct Native;  // the system's object, per system
    explicit NamedMutex(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
