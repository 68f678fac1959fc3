#pragma once

#include <cstddef>
#include <cstdint>

class VqDevice;

// The record a host hands to Execute with each request. Its size and the offsets that modules
// use are shared with every host, so the host-only bytes are kept as reserved arrays.
struct tagREQUEST {
    static constexpr std::size_t kSize = 4680;
    static constexpr std::size_t kSocketOffset = 4;
    static constexpr std::size_t kDeviceOffset = 4648;

    std::uint8_t m_hostReserved0[kSocketOffset];
    // Connection on which the host received the request (an fd on this platform).
    std::uint32_t m_socket;
    std::uint8_t m_hostReserved1[kDeviceOffset - kSocketOffset - sizeof(std::uint32_t)];
    // The host's device; owned by the host.
    VqDevice* m_pDevice;
    // File that the next upload sends; not owned by the record.
    char* m_pszUploadPath;
    std::uint8_t m_hostReserved2[kSize - kDeviceOffset - 2 * sizeof(void*)];
};

static_assert(sizeof(tagREQUEST) == tagREQUEST::kSize);
static_assert(offsetof(tagREQUEST, m_socket) == tagREQUEST::kSocketOffset);
static_assert(offsetof(tagREQUEST, m_pDevice) == tagREQUEST::kDeviceOffset);
static_assert(offsetof(tagREQUEST, m_pszUploadPath) == tagREQUEST::kDeviceOffset + sizeof(void*));
static_assert(sizeof(void*) != 8 || offsetof(tagREQUEST, m_pszUploadPath) == 4656);
static_assert(sizeof(void*) != 4 || offsetof(tagREQUEST, m_pszUploadPath) == 4652);
