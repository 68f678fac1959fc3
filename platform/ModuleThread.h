#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A thread that one module (a plug-in) starts and another (its host) waits for. The handle
// handed between them is the system's own: a pthread_t on Linux; on Windows a thread HANDLE,
// since every DLL carries its own copy of the threads library, whose pthread_t means nothing
// to another module. Each handle is joined or detached exactly once, from any module.
namespace modulethread {

using Handle = std::uintptr_t;  // 0: none
using Entry = void* (*)(void* argument);

// Runs entry(argument) on a new thread; 0 when the thread cannot be made.
Handle Start(Entry entry, void* argument);
// Waits for the thread to end (its own length: it has no time-out) and gives what entry
// returned (on Windows as the thread's 32-bit exit code); none when the wait failed.
std::optional<std::intptr_t> Join(Handle thread);
// Lets the thread run on unwaited; its handle goes.
void Detach(Handle thread);

}  // namespace modulethread

}  // namespace platform
