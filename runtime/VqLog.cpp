// Placeholder until the real logger lands: accepts every message and writes nothing.
#include "runtime/VqLog.h"

namespace {
VqLog* g_instance = nullptr;
}

VqLog::VqLog() = default;
VqLog::~VqLog() = default;

VqLog* VqLog::GetInstance() {
    if (!g_instance) g_instance = new VqLog();
    return g_instance;
}

void VqLog::ReleaseInstance() {
    delete g_instance;
    g_instance = nullptr;
}

bool VqLog::Log(const char*, int) { return true; }
bool VqLog::Log(const char*, const char*, int) { return true; }
bool VqLog::LogNumber(const char*, long long, int) { return true; }
bool VqLog::LogError(const char*, const char*, const char*) { return true; }
void VqLog::CreateMutex() {}
