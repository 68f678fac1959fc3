#pragma once

#include <string>

// The ordinary web site that the web tests reach: its host from the setting DiagWebHost, else a
// reliable public site; its ports from DiagWebPort (80) and DiagWebSecurePort (443).
std::string DefaultWebSite();
int WebSitePort(bool secure);
