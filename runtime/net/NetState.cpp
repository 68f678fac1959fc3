// Library-wide state of the network layer: the current device, the client version and the
// network time-out.
#include <atomic>

#include "runtime/Flavor.h"
#include "runtime/VqSettings.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kDefaultNetTimeoutSeconds = 60;
constexpr char kSharedDesktopVersion[] = "3.8";
constexpr char kDiagnosticVersion[] = "3.6.0";

std::atomic<VqDevice*> g_currentDevice{nullptr};

}  // namespace

void SetCurrentDevice(VqDevice* device) {
    // Only the first device handed to the library becomes current.
    VqDevice* expected = nullptr;
    g_currentDevice.compare_exchange_strong(expected, device);
}

void ForgetCurrentDevice(VqDevice* device) {
    VqDevice* expected = device;
    g_currentDevice.compare_exchange_strong(expected, nullptr);
}

VqDevice* CurrentDevice() { return g_currentDevice.load(); }

const char* ClientVersion() {
    return kFlavor == Flavor::SharedDesktop ? kSharedDesktopVersion : kDiagnosticVersion;
}

int NetTimeoutSeconds() {
    const int seconds = VqSettings::GetInstance()->GetSettingInt("NetTimeout", kDefaultNetTimeoutSeconds);
    return seconds > 0 ? seconds : kDefaultNetTimeoutSeconds;
}
