#pragma once

// How a host starts the shared-desktop plug-in, and the user-object export that the plug-in
// and its companion modules share.
#include <cstdint>

class VqDevice;

// Stores the host's device for the module and starts the listener thread. The result is the
// thread's handle (platform/ModuleThread.h: join it there for the listener's exit code), or 0
// when the thread could not be started.
using LoadListenerFn = std::uintptr_t (*)(VqDevice* device);
inline constexpr char kLoadListenerName[] = "LoadListener";

// Module object -> its current VqUser (or null). Exported under this plain name by the
// shared-desktop plug-in and, optionally, by each companion module.
using GetUserObjectFn = void* (*)(void* module);
inline constexpr char kGetUserObjectName[] = "GetUserObject";

inline constexpr char kDsClientLibrary[] = "VqResDsClient.dll";
