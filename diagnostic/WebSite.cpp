/*
 * Supplies the host and the plain and secure ports of the web site the diagnostics reach, each
 * read from the settings store, with a built-in value when the setting is absent.
 */
#include "diagnostic/WebSite.h"

#include "runtime/VqSettings.h"

namespace {

constexpr char kDefaultWebHost[] = "www.example.com";
constexpr int kDefaultWebPort = 80;
constexpr int kDefaultWebSecurePort = 443;

}  // namespace

std::string DefaultWebSite() {
    auto host = VqSettings::GetInstance()->GetSettingString("DiagWebHost");
    // An empty DiagWebHost counts as unset and yields the built-in host.
    return host && !host->empty() ? *host : kDefaultWebHost;
}

int WebSitePort(bool secure) {
    VqSettings* settings = VqSettings::GetInstance();
    return secure ? settings->GetSettingInt("DiagWebSecurePort", kDefaultWebSecurePort)
                  : settings->GetSettingInt("DiagWebPort", kDefaultWebPort);
}
