#include "platform/ThreadId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

// Bumped in the child after fork(): the one thread there has a new id, so every cached id
// from before is stale.
std::atomic<unsigned> g_forkGeneration{0};

void AfterForkInChild() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct CachedId {
    unsigned generation = 0;
    int tid = 0;
};
thread_local CachedId t_cached;

}  // namespace

// Cached per thread: gettid() is a system call, and a costly one in a virtual machine.
int CurrentThreadId() {
    static const bool forkHooked = ::pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
    if (!forkHooked) return static_cast<int>(::gettid());
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (t_cached.tid == 0 || t_cached.generation != generation) {
        t_cached.tid = static_cast<int>(::gettid());
        t_cached.generation = generation;
    }
    return t_cached.tid;
}

}  // namespace platform
