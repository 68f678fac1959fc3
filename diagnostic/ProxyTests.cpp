// The ways out of the user's network: the proxy the device found, and the broker's relay proxies.
#include "diagnostic/VqDiagnosticModule.h"

bool VqDiagnosticModule::GetProxySettings(tagREQUEST* /*request*/, bool /*fromCombined*/) { return false; }

bool VqDiagnosticModule::TestKxProxy(bool /*fromCombined*/) { return false; }
