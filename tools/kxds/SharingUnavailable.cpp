// The sharing commands for a system whose sockets cannot be carried to a local program yet:
// each says so and ends with the usage code, so that scripts can tell it from a refusal.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/kxds/SharingCommands.h"

namespace kxds {

namespace {

int NotAvailable(std::string_view command) {
    std::fprintf(stderr, "kxds: %s is not available on this system\n", std::string(command).c_str());
    return kUsage;
}

}  // namespace

void SharingUsage() {
    std::fprintf(stderr, "  host, connect, stophosting and disconnect are not available on this system\n");
}

int RunHost(std::span<char*>, const ChannelOptions&) { return NotAvailable("host"); }
int RunConnect(std::span<char*>, const ChannelOptions&) { return NotAvailable("connect"); }
int RunRelease(std::string_view operation, std::span<char*>, const ChannelOptions&) { return NotAvailable(operation); }

}  // namespace kxds
