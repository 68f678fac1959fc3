/*
 * Holds the domain, broker and vendor SIDs that Load fills from the settings, handing each out as
 * C text.
 */
#pragma once

#include <optional>
#include <string>

// The domain, broker and vendor identifiers sent with broker requests.
class VqDomain {
public:
    int Load();

    const char* GetDomainSID() const { return Text(m_szDomainSID); }
    const char* GetBrokerSID() const { return Text(m_szBrokerSID); }
    const char* GetVendorSID() const { return Text(m_szVendorSID); }

private:
    // An absent value is returned as nullptr, not as an empty string.
    static const char* Text(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

    std::optional<std::string> m_szDomainSID;
    std::optional<std::string> m_szBrokerSID;
    std::optional<std::string> m_szVendorSID;
};
