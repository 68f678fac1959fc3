#pragma once

#include <string_view>

// True when a request to host goes direct by the no_proxy value list, read as curl reads it:
// entries separated by commas (and blanks); a name matches itself and its subdomains, with or
// without a leading dot ("example.com" and ".example.com" both match example.com and
// www.example.com, not notexample.com), without regard to case; an IPv4 or IPv6 address
// matches that address, with "/bits" a whole network; a ":port" after an entry is ignored;
// the value "*" alone matches every host. Names are never resolved.
bool NoProxyMatches(std::string_view list, std::string_view host);
