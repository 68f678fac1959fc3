// The library's exports and its one module object.
#include "dsclient/DsClientExports.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "LibraryExport.h"  // per system: VQ_LIBRARY_EXPORT
#include "dsclient/CVqResDsClient.h"
#include "platform/ModuleThread.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

#define VQ_DS_EXPORT extern "C" VQ_LIBRARY_EXPORT

namespace {

// Made when the library is loaded, before the runtime's own initialisers of this library
// have run: those only register destructors of constant-initialised objects, so the
// construction may already use the settings and the log.
CVqResDsClient g_module;

// What the listener thread is started with; the thread frees it.
struct StartRecord {
    CVqResDsClient* module;
    int (CVqResDsClient::*operation)(int);
    int argument;
};

constexpr int kListenerFailed = -1;

// The module is served by one listener at a time: a second one would race the first over the
// record, the counters and the user object.
std::atomic<bool> g_listening{false};

void* ListenerMain(void* arg) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(arg));
    int result = kListenerFailed;
    try {
        result = (start->module->*start->operation)(start->argument);
    } catch (...) {
        VqLog::GetInstance()->Log("CVqResDsClient listener ended by an exception", 1);
    }
    start.reset();
    g_listening.store(false);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}

}  // namespace

// Nothing in the module reads or writes it.
extern "C" {
VQ_LIBRARY_EXPORT std::int32_t nVqResDsClient = 0;
}

VQ_DS_EXPORT std::uintptr_t LoadListener(VqDevice* device) {
    if (g_listening.exchange(true)) {
        VqLog::GetInstance()->Log("LoadListener: the listener is running already", 1);
        return 0;
    }
    g_module.SetDevice(device);
    g_module.StartWatchingClients();
    std::unique_ptr<StartRecord> start(new (std::nothrow) StartRecord{&g_module, &CVqResDsClient::Run, 0});
    const platform::modulethread::Handle thread =
        start ? platform::modulethread::Start(ListenerMain, start.get()) : 0;
    if (thread == 0) {
        g_listening.store(false);
        return 0;
    }
    start.release();
    return thread;
}

// The user object of the library's module object. A host has no other module object of
// this library to pass, so null stands for it; any other pointer gets null.
VQ_DS_EXPORT void* GetUserObject(void* module) {
    if (module && module != &g_module) return nullptr;
    return g_module.GetUserObject();
}

// The signatures must stay those that hosts call through.
static_assert(std::is_same_v<decltype(&LoadListener), LoadListenerFn>);
static_assert(std::is_same_v<decltype(&GetUserObject), GetUserObjectFn>);
