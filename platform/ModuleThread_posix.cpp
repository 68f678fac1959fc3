/*
 * The Handle is the pthread_t itself, cast to an integer, so Join and Detach pass it straight back
 * to pthread_join and pthread_detach.
 */
#include "platform/ModuleThread.h"

#include <pthread.h>

namespace platform::modulethread {

// A pthread_t wider than Handle would be cut short, so the build stops instead.
static_assert(sizeof(pthread_t) <= sizeof(Handle));

Handle Start(Entry entry, void* argument) {
    pthread_t thread{};
    if (::pthread_create(&thread, nullptr, entry, argument) != 0) return 0;
    return static_cast<Handle>(thread);
}

std::optional<std::intptr_t> Join(Handle thread) {
    void* result = nullptr;
    if (::pthread_join(static_cast<pthread_t>(thread), &result) != 0) return std::nullopt;
    return reinterpret_cast<std::intptr_t>(result);
}

void Detach(Handle thread) { ::pthread_detach(static_cast<pthread_t>(thread)); }

}  // namespace platform::modulethread
