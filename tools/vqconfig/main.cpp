// vqconfig: prints the device configuration as the runtime loads it from the installation
// folder (the current directory, or the one the Run value names). Secrets are not printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/InstallationFolder.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqDomain.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// A null value prints as "(none)", and names are padded to 22 columns so the values line up.
void Show(const char* name, const char* value) { std::printf("  %-22s %s\n", name, value ? value : "(none)"); }
void ShowInt(const char* name, long value) { std::printf("  %-22s %ld\n", name, value); }
void ShowList(const char* name, const char* const* slots) {
    std::printf("  %-22s", name);
    // Printing stops at kListSlots or at the first null slot, whichever comes first, so a list
    // that fills every slot is still bounded.
    for (std::size_t i = 0; i < VqDevice::kListSlots && slots[i]; ++i) std::printf(" [%s]", slots[i]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The tool takes no arguments; any argument prints the usage line and exits with 2.
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s   (run in the installation folder)\n", argv[0]);
        return 2;
    }
    // The installation folder is entered before LoadConfiguration so that qix.ini is read from
    // that folder.
    if (const std::string folderError = platform::EnterInstallationFolder(); !folderError.empty()) {
        std::fprintf(stderr, "vqconfig: %s\n", folderError.c_str());
        return 1;
    }
    VqDevice device;
    if (device.LoadConfiguration() != 0) {
        std::fprintf(stderr, "vqconfig: no qix.ini here and no installation folder named by the Run value\n");
        return 1;
    }
    VqDomain domain;
    domain.Load();
    const VqBroker* broker = device.GetBroker();
    std::printf("device\n");
    Show("DeviceUID", device.GetDeviceUID());
    Show("DeviceSID", device.GetDeviceSID());
    // Only the key's first character is tested, and the key itself is never printed: a non-empty
    // key shows as "(set, not shown)".
    Show("DeviceKey", device.GetDeviceKey()[0] ? "(set, not shown)" : "(empty)");
    Show("machine identifier", device.GetMachineUID());
    Show("IP address", device.GetIPAddress());
    Show("AppIP", device.GetAppIP());
    Show("AppPort", device.GetAppPort());
    Show("logged in", device.IsLoggedIn() ? "yes" : "no");
    ShowList("AllowHosts", device.GetAllowHosts());
    ShowList("AllowFiles", device.GetAllowFiles());
    std::printf("broker\n");
    Show("host", broker->GetHost());
    ShowInt("port", broker->GetCurrentPort());
    ShowInt("secure port", broker->GetSecurePort());
    std::printf("domain\n");
    Show("DomainSID", domain.GetDomainSID());
    Show("VendorSID", domain.GetVendorSID());
    Show("BrokerSID", domain.GetBrokerSID());
    std::printf("proxy\n");
    Show("enabled", device.IsProxyEnabled() ? "yes" : "no");
    // The log instance is released only on this successful path; the early returns above skip it.
    VqLog::ReleaseInstance();
    return 0;
}
