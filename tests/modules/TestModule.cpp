// A minimal module for the host-contract tests, built once per flavor. It answers every
// request with its identity and echoes the "echo" parameter; it refuses a null record.
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/ModuleExports.h"
#include "runtime/tagREQUEST.h"
#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "tests/modules/TestModuleProbe.h"

VQ_DEFINE_FLAVOR(VQ_TEST_MODULE_FLAVOR);

namespace {

const char* FlavorName() {
    return kFlavor == Flavor::Diagnostic ? "diagnostic" : "shareddesktop";
}

class VqTestModule : public VqPeerModule {
public:
    char* Execute(char* requestText, void* request) override {
        if (!request) return nullptr;
        SetRequestObj(static_cast<tagREQUEST*>(request));
        ParseString(requestText);
        const char* echo = GetCgiValue("echo");
        const std::string answer = std::string("vqstatus=200&flavor=") + FlavorName() +
                                   "&module=" VQ_TEST_MODULE_NAME "&params=" + std::to_string(GetNumQueryParams()) +
                                   "&echo=" + (echo ? echo : "") + "\n\n";
        char* out = static_cast<char*>(std::malloc(answer.size() + 1));
        if (out) std::memcpy(out, answer.c_str(), answer.size() + 1);
        return out;
    }
};

}  // namespace

VQ_DEFINE_MODULE_EXPORTS(VqTestModule);

VQ_MODULE_EXPORT void VqTestModuleProbe(VqTestProbeData* out) {
    out->log = VqLog::GetInstance();
    out->settings = VqSettings::GetInstance();
    out->flavor = kFlavor;
    out->userAgent = UserAgentText();
}
