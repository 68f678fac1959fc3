#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A network adapter as the identity code needs it.
struct NetworkAdapter {
    std::string name;
    std::string description;
    unsigned type = 0;                  // 6 ethernet, 71 wireless, 1 other
    std::vector<std::uint8_t> address;  // hardware address, at most kMaxHardwareAddress bytes
};

inline constexpr std::size_t kMaxHardwareAddress = 8;
// The adapter list is read into a fixed budget: each adapter costs one record of this size.
inline constexpr std::size_t kAdapterRecordSize = 640;
inline constexpr std::size_t kAdapterListBudget = 6400;
inline constexpr std::size_t kMaxAdapters = kAdapterListBudget / kAdapterRecordSize;
inline constexpr int kAdapterListOverflow = 111;

struct AdapterList {
    bool available = false;  // the adapter source could be read at all
    int error = 0;           // 0, or kAdapterListOverflow when the list does not fit the budget
    std::vector<NetworkAdapter> adapters;  // by name; the first kMaxAdapters when it overflows
};

// Reads the adapters (loopback left out): on Linux from /sys/class/net, or from $VQ_SYSFS_NET;
// on Windows from GetAdaptersInfo.
AdapterList ListNetworkAdapters();

// Sorts the list by name and keeps what fits the budget (the backends' last step).
void KeepWithinBudget(AdapterList& list);

}  // namespace platform
