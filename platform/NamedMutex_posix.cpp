/*
 * Linux form of the mutex: a small header holding a magic, a layout version and a pthread mutex,
 * kept in a shared-memory object. Open attaches or creates that object with InitMutex as its
 * initialiser and refuses any header that does not match. Lock waits against a monotonic deadline
 * and turns EOWNERDEAD into Abandoned after making the state consistent. Unlock leaves ownership
 * checks to pthread.
 */
#include "platform/NamedMutex.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/MonotonicDeadline.h"
#include "platform/SharedObject.h"

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// "VQMX" and a layout version: an object of another kind under the same name is refused.
constexpr std::uint32_t kMagic = 0x584d5156;
// Open refuses with EINVAL any object whose stored version differs from this one.
constexpr std::uint32_t kLayoutVersion = 1;

// The layout shared by every process that maps the name; magic and version come first so Open can
// check them.
struct SharedMutex {
    std::uint32_t magic;
    std::uint32_t version;
    pthread_mutex_t mutex;
};

// Builds the mutex in the bytes it is given. It is process-shared so other processes' mappings can
// use it, robust so an owner's death shows up as EOWNERDEAD, and recursive so the owner thread can
// lock it again. It returns false if any step fails.
bool InitMutex(std::span<std::byte> bytes) {
    auto* shared = new (bytes.data()) SharedMutex{};
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&shared->mutex, &attr) == 0;
    // The attributes are only read by pthread_mutex_init, so they can go once the mutex exists.
    pthread_mutexattr_destroy(&attr);
    shared->magic = kMagic;
    shared->version = kLayoutVersion;
    return ok;
}

}  // namespace

struct NamedMutex::Native {
    SharedObject object;
};

NamedMutex::NamedMutex(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept = default;
NamedMutex::~NamedMutex() = default;

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, int* error) {
    auto object = SharedObject::Open(name, sizeof(SharedMutex), InitMutex, error);
    if (!object) return std::nullopt;
    const auto* shared = object->As<SharedMutex>();
    if (shared->magic != kMagic || shared->version != kLayoutVersion) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    return NamedMutex(std::make_unique<Native>(Native{std::move(*object)}));
}

NamedMutex::LockResult NamedMutex::Lock(std::chrono::milliseconds timeout) {
    pthread_mutex_t* mutex = &m_native->object.As<SharedMutex>()->mutex;
    // The monotonic clock: a change of the wall clock neither stretches nor cuts the wait.
    const timespec deadline = MonotonicDeadline(timeout);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer has no interceptor for pthread_mutex_clocklock: it is told of the lock.
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int result = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    // EOWNERDEAD still leaves this thread holding the mutex, so ThreadSanitizer is told the lock
    // was taken.
    const bool held = result == 0 || result == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (held ? 0 : __tsan_mutex_try_lock_failed), 0);
#else
    const int result = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
    // pthread_mutex_clocklock returns its error rather than setting errno. A negative time-out
    // gives a deadline of now, so the mutex is taken if it is free and the call times out at once
    // otherwise.
    switch (result) {
        case 0:
            return LockResult::Acquired;
        case EOWNERDEAD:
            // We own it now; without this the mutex turns unrecoverable at the next unlock.
            if (::pthread_mutex_consistent(mutex) == 0) return LockResult::Abandoned;
            ::pthread_mutex_unlock(mutex);
            // When pthread_mutex_consistent fails, the lock just taken is given back before Failed
            // is reported.
            return LockResult::Failed;
        case ETIMEDOUT:
            return LockResult::TimedOut;
        // This includes ENOTRECOVERABLE, which a robust mutex returns once an earlier abandoned
        // state was unlocked without being made consistent.
        default:
            return LockResult::Failed;
    }
}

bool NamedMutex::Unlock() {
    // A recursive mutex needs one Unlock per successful Lock, and pthread refuses an unlock from a
    // thread that does not own it, which makes this false.
    return ::pthread_mutex_unlock(&m_native->object.As<SharedMutex>()->mutex) == 0;
}

}  // namespace platform

