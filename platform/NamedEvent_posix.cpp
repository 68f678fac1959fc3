#include "platform/NamedEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "platform/MonotonicDeadline.h"
#include "platform/SharedObject.h"

namespace platform {

namespace {

// "VQEV" and a layout version: an object of another kind under the same name is refused.
constexpr std::uint32_t kMagic = 0x56455156;
constexpr std::uint32_t kLayoutVersion = 1;
// The 32-bit word size of futex_waitv (FUTEX_32 in older headers, FUTEX2_SIZE_U32 in newer).
constexpr std::uint32_t kWordSize32 = 2;
#ifndef SYS_futex_waitv
constexpr long SYS_futex_waitv = 449;
#endif

struct SharedEvent {
    std::uint32_t magic;
    std::uint32_t version;
    std::atomic<std::uint32_t> signalled;  // the futex word: 1 set, 0 not
    std::atomic<std::uint32_t> waiters;    // sleepers or would-be sleepers, so Set can skip the wake
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

bool TryTake(SharedEvent& event) {
    std::uint32_t expected = 1;
    return event.signalled.compare_exchange_strong(expected, 0);
}

// Takes the first signalled event of the list; its index, or none.
std::optional<std::size_t> TakeFirst(std::span<SharedEvent* const> words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (TryTake(*words[i])) return i;
    return std::nullopt;
}

// A partner on another CPU often answers within microseconds: watching the words that long
// before sleeping spares both sides the sleep and the wake-up, which cost far more. Only a
// watcher that is not counted as a waiter lets the setter skip its wake call.
constexpr std::chrono::microseconds kSpinBeforeSleep{30};
constexpr int kSpinBatch = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

bool SpinningHelps() {
    // On one CPU the setter cannot run while we spin.
    static const bool several = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return several;
}

std::optional<std::size_t> SpinForSignal(std::span<SharedEvent* const> words) {
    if (!SpinningHelps()) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do {
        for (int n = 0; n < kSpinBatch; ++n) {
            for (std::size_t i = 0; i < words.size(); ++i)
                // Read before the exchange, so that watching does not take the line from the setter.
                if (words[i]->signalled.load(std::memory_order_relaxed) != 0 && TryTake(*words[i])) return i;
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

// Counts the caller among the waiters of every event for its lifetime.
class WaiterCount {
public:
    explicit WaiterCount(std::span<SharedEvent* const> events) : m_events(events) {
        for (auto* e : m_events) e->waiters.fetch_add(1);
    }
    ~WaiterCount() {
        for (auto* e : m_events) e->waiters.fetch_sub(1);
    }
    WaiterCount(const WaiterCount&) = delete;
    WaiterCount& operator=(const WaiterCount&) = delete;

private:
    std::span<SharedEvent* const> m_events;
};

}  // namespace

struct NamedEvent::Native {
    SharedObject object;
};

NamedEvent::NamedEvent(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
NamedEvent::NamedEvent(NamedEvent&& other) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept = default;
NamedEvent::~NamedEvent() = default;

struct EventWaitAccess {
    static SharedEvent* Shared(NamedEvent& event) { return event.m_native->object.As<SharedEvent>(); }
};

std::optional<NamedEvent> NamedEvent::Open(std::string_view name, bool initiallySet, int* error) {
    auto init = [initiallySet](std::span<std::byte> bytes) {
        auto* shared = new (bytes.data()) SharedEvent{};
        shared->magic = kMagic;
        shared->version = kLayoutVersion;
        shared->signalled.store(initiallySet ? 1 : 0);
        return true;
    };
    auto object = SharedObject::Open(name, sizeof(SharedEvent), init, error);
    if (!object) return std::nullopt;
    const auto* shared = object->As<SharedEvent>();
    if (shared->magic != kMagic || shared->version != kLayoutVersion) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    return NamedEvent(std::make_unique<Native>(Native{std::move(*object)}));
}

bool NamedEvent::Set() {
    SharedEvent* shared = EventWaitAccess::Shared(*this);
    // Sequentially consistent store and load, paired with the waiter's count-then-check: either
    // we see the waiter or it sees the 1.
    shared->signalled.store(1);
    if (shared->waiters.load() == 0) return true;
    // Wake every sleeper, not one: a sleeper on several words may be handed wakes from two of
    // them and take only one, which would strand the other signal beside a sleeping waiter.
    // Each woken waiter tries to take and sleeps again when it loses.
    long rc = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&shared->signalled), FUTEX_WAKE,
                        INT_MAX, nullptr, nullptr, 0);
    return rc >= 0;
}

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
    NamedEvent* self = this;
    return WaitForAny(std::span<NamedEvent* const>(&self, 1), timeout).status ==
           WaitResult::Status::Signalled;
}

WaitResult WaitForAny(std::span<NamedEvent* const> events, std::chrono::milliseconds timeout) {
    WaitResult result;
    if (events.empty() || events.size() > kMaxWaitEvents) return result;
    std::array<SharedEvent*, kMaxWaitEvents> shared{};
    std::array<futex_waitv, kMaxWaitEvents> waitList{};
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return result;
        shared[i] = EventWaitAccess::Shared(*events[i]);
        // Shared futexes only: FUTEX_PRIVATE_FLAG here would never meet the setter's wake.
        waitList[i].uaddr = reinterpret_cast<std::uintptr_t>(&shared[i]->signalled);
        waitList[i].val = 0;
        waitList[i].flags = kWordSize32;
    }
    const std::span<SharedEvent* const> words(shared.data(), events.size());
    const auto signalled = [&result](std::size_t index) {
        result.status = WaitResult::Status::Signalled;
        result.index = index;
        return result;
    };
    // A signal already standing is taken without a system call, and a zero time-out never
    // sleeps: polling an event costs no more than its atomic.
    std::optional<std::size_t> taken = TakeFirst(words);
    if (!taken && timeout > std::chrono::milliseconds::zero()) taken = SpinForSignal(words);
    if (taken) return signalled(*taken);
    if (timeout <= std::chrono::milliseconds::zero()) {
        result.status = WaitResult::Status::TimedOut;
        return result;
    }
    const bool infinite = timeout == NamedEvent::kInfinite;
    const timespec deadline = infinite ? timespec{} : MonotonicDeadline(timeout);

    WaiterCount counted(words);
    for (;;) {
        if ((taken = TakeFirst(words))) return signalled(*taken);
        // One word sleeps through the plain futex call, the kernel's cheaper path; several
        // need futex_waitv. Both take an absolute CLOCK_MONOTONIC deadline.
        long rc = words.size() == 1
                      ? ::syscall(SYS_futex, &words[0]->signalled, FUTEX_WAIT_BITSET, 0U,
                                  infinite ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY)
                      : ::syscall(SYS_futex_waitv, waitList.data(), static_cast<unsigned>(words.size()), 0U,
                                  infinite ? nullptr : &deadline, CLOCK_MONOTONIC);
        if (rc >= 0 || errno == EAGAIN || errno == EINTR) continue;
        if (errno != ETIMEDOUT) return result;
        // A Set that landed just at the deadline still counts.
        if ((taken = TakeFirst(words))) return signalled(*taken);
        result.status = WaitResult::Status::TimedOut;
        return result;
    }
}

}  // namespace platform

