// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "platform/NetworkAdapters.h"

namespace platform {

namespace {

constexpr unsigned kTypeEthernet = 6;
constexpr unsigned kTypeWireless = 71;
constexpr unsigned kTypeOther = 1;
// A list longer than the budget is asked for again at its full size, at most this many times
// (adapters may come and go in between).
constexpr int kMaxAttempts = 3;

}  // namespace

AdapterList ListNetworkAdapters() {
    AdapterList list;
    std::vector<std::byte> buffer(kAdapterListBudget);
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kMaxAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
        if (rc == ERROR_BUFFER_OVERFLOW) buffer.resize(size);
    }
    if (rc == ERROR_NO_DATA) list.available = true;
    if (rc != ERROR_SUCCESS) return list;
    list.available = true;
    for (auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); info; info = info->Next) {
        if (info->Type == MIB_IF_TYPE_LOOPBACK) continue;
        NetworkAdapter a;
        a.name = info->AdapterName;
        a.description = info->Description;
        a.type = info->Type == MIB_IF_TYPE_ETHERNET ? kTypeEthernet
                 : info->Type == IF_TYPE_IEEE80211  ? kTypeWireless
                                                    : kTypeOther;
        const std::size_t length = std::min<std::size_t>(info->AddressLength, kMaxHardwareAddress);
        a.address.assign(info->Address, info->Address + length);
        list.adapters.push_back(std::move(a));
    }
    KeepWithinBudget(list);
    return list;
}

}  // namespace platform
