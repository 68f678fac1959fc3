#include <cstring>

#include "runtime/VqDevice.h"
#include "runtime/VqSettings.h"

// The system proxy setting is read here; until proxies are supported every proxy field stays
// empty and requests go direct.
void VqDevice::InitProxyVars() {
    std::lock_guard lock(m_proxyLock);
    m_bProxyCredsNeeded = 0;
    m_pSettings->GetBrokerIP(m_szBrokerIP);
}
