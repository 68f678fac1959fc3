/*
 * Windows form: entry and argument travel to the new thread in a heap record that the thread
 * frees, and the Handle is the thread HANDLE, closed by whichever of Join or Detach is called.
 */
#include <windows.h>

#include "platform/ModuleThread.h"

#include <memory>
#include <new>

namespace platform::modulethread {

namespace {

struct StartRecord {
    Entry entry;
    void* argument;
};

DWORD WINAPI Run(void* record) {
    // The thread owns the record from here and frees it once entry returns.
    const std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(record));
    return static_cast<DWORD>(reinterpret_cast<std::intptr_t>(start->entry(start->argument)));
}

}  // namespace

Handle Start(Entry entry, void* argument) {
    auto start = std::unique_ptr<StartRecord>(new (std::nothrow) StartRecord{entry, argument});
    if (!start) return 0;
    HANDLE thread = ::CreateThread(nullptr, 0, Run, start.get(), 0, nullptr);
    if (!thread) return 0;
    // Ownership passes to the thread only after CreateThread succeeds; on any failure the
    // unique_ptr frees the record here.
    start.release();
    return reinterpret_cast<Handle>(thread);
}

std::optional<std::intptr_t> Join(Handle thread) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeThread(handle, &code);
    ::CloseHandle(handle);
    if (!ended) return std::nullopt;
    // The exit code is sign-extended: an entry returning -1 gives code 0xFFFFFFFF, read back as
    // -1.
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(code));
}

void Detach(Handle thread) { ::CloseHandle(reinterpret_cast<HANDLE>(thread)); }

}  // namespace platform::modulethread
