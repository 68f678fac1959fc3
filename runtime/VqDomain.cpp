/*
 * Loads the three SIDs from the settings and returns 0 only when all three are present, else -1.
 */
#include "runtime/VqDomain.h"

#include "runtime/VqSettings.h"

int VqDomain::Load() {
    VqSettings* s = VqSettings::GetInstance();
    m_szDomainSID = s->GetDomainSID();
    m_szVendorSID = s->GetVendorSID();
    m_szBrokerSID = s->GetBrokerSID();
    return m_szDomainSID && m_szVendorSID && m_szBrokerSID ? 0 : -1;
}
