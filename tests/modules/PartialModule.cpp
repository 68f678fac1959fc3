// A library that looks like a module but lacks GetModuleVersion: hosts must refuse it cleanly.
#include <cstdlib>

#include "framework/ModuleExports.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {
class VqPartialModule : public VqPeerModule {
public:
    char* Execute(char*, void*) override { return nullptr; }
};
}  // namespace

VQ_MODULE_EXPORT VqPeerModule* ConstructVqModule() { return new VqPartialModule(); }
VQ_MODULE_EXPORT void DestroyVqModule(VqPeerModule* module) { delete module; }
VQ_PUSH_RETURN_TYPE_C_LINKAGE
VQ_MODULE_EXPORT VqExecuteMethod GetExecuteMethod() { return &VqPeerModule::Execute; }
VQ_POP_RETURN_TYPE_C_LINKAGE
VQ_MODULE_EXPORT void DeallocMem(void* memory) { std::free(memory); }
