#pragma once

#include <string>
#include <string_view>

#include "runtime/net/ProxyReport.h"

// The query of a broker page: every value URL-encoded, so that a value from a request can
// never add a key or end the request line.
class BrokerQuery {
public:
    BrokerQuery& Add(std::string_view key, std::string_view value) {
        if (!m_text.empty()) m_text += '&';
        m_text.append(key).append("=").append(UrlEscape(value));
        return *this;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};
