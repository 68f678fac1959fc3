/*
 * Fills VqBroker from the VqSettings singleton. It copies the broker and search hosts and parses
 * the plain, secure and alternative ports from their text form.
 */
#include "runtime/VqBroker.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/VqSettings.h"

namespace {
constexpr std::size_t kPortTextSize = 32;
constexpr std::size_t kAltPortsTextSize = 64;
}

// std::array has no initializer of its own, so every alternative slot starts at -1, the value for
// no alternative.
VqBroker::VqBroker() { m_nAltPorts.fill(-1); }

int VqBroker::Load() {
    VqSettings* s = VqSettings::GetInstance();
    char port[kPortTextSize] = {};
    char securePort[kPortTextSize] = {};
    char searchPort[kPortTextSize] = {};
    char altPorts[kAltPortsTextSize] = {};
    s->GetBrokerIP(m_szBrokerIP);
    s->GetSearchIP(m_szSearchIP);
    s->GetBrokerPort(port);
    s->GetBrokerSecurePort(securePort);
    s->GetSearchPort(searchPort);  // read with the record, not used
    s->GetAlternativeBrokerPorts(altPorts);

    // strtol gives 0 for text without digits, so a missing port reads as 0, not as the default of
    // -1. The current port starts equal to the broker port.
    m_nBrokerPort = m_nCurrentPort = static_cast<std::int32_t>(std::strtol(port, nullptr, 10));
    m_nSecurePort = static_cast<std::int32_t>(std::strtol(securePort, nullptr, 10));

    // The text "0" means no alternatives. An empty text skips the loop, so the slots stay -1.
    if (std::strcmp(altPorts, "0") != 0) {
        std::size_t slot = 0;
        for (const char* p = altPorts; *p && slot < kAltPortCount;) {
            const char* end = std::strchr(p, ';');
            // Entries are split at ';'. For "8080;8443" slots 0 and 1 get 8080 and 8443 and the
            // rest stay -1. Entries past kAltPortCount are dropped, and an empty entry reads as 0.
            m_nAltPorts[slot++] = static_cast<std::int32_t>(std::atoi(std::string(p, end ? end - p : std::strlen(p)).c_str()));
            if (!end) break;
            p = end + 1;
        }
    }
    // The result is always 0.
    return 0;
}
