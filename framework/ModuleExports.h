#pragma once

// The five exports through which a host drives a module library, and the library's load and
// unload steps. A module library uses VQ_DEFINE_MODULE_EXPORTS(ClassName) once, at global
// scope, in one of its source files.
#include <cstdlib>
#include <new>

#include "LibraryExport.h"  // per system: VQ_LIBRARY_EXPORT
#include "framework/VqPeerModule.h"

// The entry GetExecuteMethod hands out: called on a module object, it dispatches virtually.
using VqExecuteMethod = char* (VqPeerModule::*)(char* requestText, void* request);

using ConstructVqModuleFn = VqPeerModule* (*)();
using DestroyVqModuleFn = void (*)(VqPeerModule* module);
using GetExecuteMethodFn = VqExecuteMethod (*)();
using DeallocMemFn = void (*)(void* memory);
using GetModuleVersionFn = void (*)(char* buffer);

inline constexpr char kConstructVqModuleName[] = "ConstructVqModule";
inline constexpr char kDestroyVqModuleName[] = "DestroyVqModule";
inline constexpr char kGetExecuteMethodName[] = "GetExecuteMethod";
inline constexpr char kDeallocMemName[] = "DeallocMem";
inline constexpr char kGetModuleVersionName[] = "GetModuleVersion";

// The module libraries' revision keyword; GetModuleVersion hands out "1.22".
inline constexpr char kModuleRevision[] = "$Revision: 1.22 $";
// Work buffer for the text after the keyword's ":".
inline constexpr std::size_t kRevisionWorkSize = 32;
// Room a caller of GetModuleVersion must give: "1.22" and its terminator.
inline constexpr std::size_t kModuleVersionSize = 5;

// Writes revision's text after the first ":", without blanks and "$", into out.
void VqCutRevision(const char* revision, char* out);
// Load step: the setting IEAgent "1" selects the browser-style user agent.
void VqModuleLibraryLoaded();
// Unload step: releases the settings store and the log of this library.
void VqModuleLibraryUnloading();

#if defined(__clang__)
#define VQ_PUSH_RETURN_TYPE_C_LINKAGE \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wreturn-type-c-linkage\"")
#define VQ_POP_RETURN_TYPE_C_LINKAGE _Pragma("clang diagnostic pop")
#else
#define VQ_PUSH_RETURN_TYPE_C_LINKAGE
#define VQ_POP_RETURN_TYPE_C_LINKAGE
#endif

#define VQ_MODULE_EXPORT extern "C" VQ_LIBRARY_EXPORT

#define VQ_DEFINE_MODULE_EXPORTS(ClassName)                                                   \
    VQ_MODULE_EXPORT VqPeerModule* ConstructVqModule() {                                      \
        try {                                                                                 \
            return new (std::nothrow) ClassName();                                            \
        } catch (...) {                                                                       \
            return nullptr;                                                                   \
        }                                                                                     \
    }                                                                                         \
    VQ_MODULE_EXPORT void DestroyVqModule(VqPeerModule* module) { delete module; }            \
    VQ_PUSH_RETURN_TYPE_C_LINKAGE                                                             \
    VQ_MODULE_EXPORT VqExecuteMethod GetExecuteMethod() { return &VqPeerModule::Execute; }    \
    VQ_POP_RETURN_TYPE_C_LINKAGE                                                              \
    VQ_MODULE_EXPORT void DeallocMem(void* memory) { std::free(memory); }                     \
    VQ_MODULE_EXPORT void GetModuleVersion(char* buffer) { VqCutRevision(kModuleRevision, buffer); } \
    __attribute__((constructor)) static void VqModuleLibraryLoadHook() { VqModuleLibraryLoaded(); } \
    __attribute__((destructor)) static void VqModuleLibraryUnloadHook() { VqModuleLibraryUnloading(); } \
    static_assert(true, "")
