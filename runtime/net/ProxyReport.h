#pragma once

#include <string>
#include <string_view>

// Percent-encodes a query value: letters, digits and "." stay, every other byte becomes %XX.
std::string UrlEscape(std::string_view text);

// Reports a proxy met on the way to the broker page "/pyrn/RecordHttpProxy.jsp?".
// True when the page was fetched and parsed, whatever status it gave.
bool RecordHttpProxy(const char* origin, const char* proxyID, const char* result, bool socks);

// The browser's proxy setting: true when enabled, the list copied into out (1024 bytes) then.
bool GetIEProxySetting(char* out);
