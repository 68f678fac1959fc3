/*
 * Holds the broker's host and ports as VqBroker::Load parses them from the settings. The getters
 * only read them. Ports stay at their defaults until Load runs.
 */
#pragma once

#include <array>
#include <cstdint>

// The broker's address as configured: host, plain and secure port, alternatives.
class VqBroker {
public:
    static constexpr std::size_t kHostSize = 64;
    static constexpr std::size_t kAltPortCount = 8;

    VqBroker();
    int Load();

    const char* GetHost() const { return m_szBrokerIP; }
    const char* GetSearchIP() const { return m_szSearchIP; }
    std::int32_t GetBrokerPort() const { return m_nBrokerPort; }
    std::int32_t GetCurrentPort() const { return m_nCurrentPort; }
    std::int32_t GetSecurePort() const { return m_nSecurePort; }
    // Unfilled slots hold -1 from the constructor, and any index past kAltPortCount also answers
    // -1.
    std::int32_t GetAltPort(std::size_t index) const { return index < kAltPortCount ? m_nAltPorts[index] : -1; }

private:
    char m_szSearchIP[kHostSize] = {};
    char m_szBrokerIP[kHostSize] = {};
    // -1 until Load, which stores whatever strtol makes of the configured text.
    std::int32_t m_nBrokerPort = -1;
    std::int32_t m_nCurrentPort = -1;
    std::int32_t m_nSecurePort = 0;
    std::array<std::int32_t, kAltPortCount> m_nAltPorts;
};
