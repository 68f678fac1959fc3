#pragma once

#include "runtime/Flavor.h"

// What a test module reports about its own copy of the runtime.
struct VqTestProbeData {
    const void* log;       // its VqLog singleton
    const void* settings;  // its VqSettings singleton
    Flavor flavor;
    const char* userAgent;  // the user-agent text its broker requests would present
};

using VqTestModuleProbeFn = void (*)(VqTestProbeData* out);
inline constexpr char kTestModuleProbeName[] = "VqTestModuleProbe";
