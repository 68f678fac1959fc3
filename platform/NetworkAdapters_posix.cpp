/*
 * Lists Linux network adapters by reading one directory per interface under /sys/class/net, or
 * under $VQ_SYSFS_NET when that is set and non-empty. Each interface's type file decides whether
 * it is skipped as loopback and how it is classed, its address file gives the hardware bytes, and
 * its driver link names it; KeepWithinBudget then sorts and trims the list.
 */
#include "platform/NetworkAdapters.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// Kernel ARPHRD values read from the type file, mapped to the adapter types below.
constexpr unsigned kArphrdEther = 1;
constexpr unsigned kArphrdLoopback = 772;
constexpr unsigned kTypeEthernet = 6;
constexpr unsigned kTypeWireless = 71;
constexpr unsigned kTypeOther = 1;

// An unreadable file gives an empty line, so a missing type file parses as 0 and counts as other.
std::string FirstLine(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// Reads two hex digits, then skips one separator; "aa:bb:cc" gives {0xaa, 0xbb, 0xcc}. It stops at
// the first pair that is not two hex digits.
std::vector<std::uint8_t> ParseHardwareAddress(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    while (pos + 2 <= text.size() && bytes.size() < kMaxHardwareAddress) {
        char* end = nullptr;
        const std::string pair = text.substr(pos, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) break;
        bytes.push_back(static_cast<std::uint8_t>(v));
        pos += 3;  // "xx:"
    }
    return bytes;
}

// Without a driver link, the interface name stands in as the description.
std::string Description(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto driver = std::filesystem::read_symlink(dir / "device" / "driver", ec);
    return ec ? dir.filename().string() : driver.filename().string();
}

}  // namespace

AdapterList ListNetworkAdapters() {
    const char* root = std::getenv("VQ_SYSFS_NET");
    const std::filesystem::path base = root && *root ? root : "/sys/class/net";
    AdapterList list;
    std::error_code ec;
    std::filesystem::directory_iterator it(base, ec);
    // An unreadable directory leaves available false and the list empty.
    if (ec) return list;
    list.available = true;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An iteration error ends the scan, but the adapters read so far are kept.
        if (ec) break;
        const auto& dir = it->path();
        const unsigned arp = static_cast<unsigned>(std::strtoul(FirstLine(dir / "type").c_str(), nullptr, 10));
        if (arp == kArphrdLoopback) continue;
        NetworkAdapter a;
        a.name = dir.filename().string();
        a.description = Description(dir);
        a.type = arp != kArphrdEther ? kTypeOther
                 : std::filesystem::exists(dir / "wireless") ? kTypeWireless
                                                             : kTypeEthernet;
        a.address = ParseHardwareAddress(FirstLine(dir / "address"));
        list.adapters.push_back(std::move(a));
    }
    KeepWithinBudget(list);
    return list;
}

}  // namespace platform
