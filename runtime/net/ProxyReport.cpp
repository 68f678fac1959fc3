/*
 * Builds the query for the broker's RecordHttpProxy page from the device and broker settings
 * together with the caller's origin, proxy ID and result text, then fetches it from the broker
 * address found in the settings. The values the caller passes are percent-encoded, while the
 * values read from settings are appended as they are stored.
 */
#include "runtime/net/ProxyReport.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/PercentEncode.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr const char* kReportPage = "/pyrn/RecordHttpProxy.jsp?";
constexpr std::size_t kResultChars = 32;  // of a result text, only its beginning is reported
constexpr std::size_t kBrokerIPSize = 128;
constexpr std::size_t kPortSize = 16;
constexpr int kTraceLevel = 3;

std::string Setting(const char* key) {
    // A missing setting becomes an empty string, so the query keeps the key with an empty value.
    return VqSettings::GetInstance()->GetSettingString(key).value_or(std::string());
}
}  // namespace

std::string UrlEscape(std::string_view text) { return PercentEncode(text, "."); }

bool RecordHttpProxy(const char* origin, const char* proxyID, const char* result, bool socks) {
    VqSettings* settings = VqSettings::GetInstance();
    const std::string deviceUID = Setting("DeviceUID");
    const std::string securePort = Setting("BrokerSecurePort");
    const std::string brokerPort = Setting("BrokerPort");
    const std::string brokerSID = Setting("BrokerSID");
    const std::string vendorSID = Setting("VendorSID");
    const std::string domainSID = Setting("DomainSID");
    // The text before the first '-' of DeviceUID, or the whole UID when it has none: "x-y-z" gives
    // "x".
    const std::string ipAddress = deviceUID.substr(0, deviceUID.find('-'));

    std::string address = std::string(kReportPage) + "deviceUID=" + deviceUID + "&domainSID=" + domainSID +
                          "&vendorSID=" + vendorSID + "&brokerSID=" + brokerSID + "&port=" + brokerPort +
                          "&securePort=" + securePort + "&ipAddress=" + ipAddress +
                          "&proxyID=" + UrlEscape(proxyID ? proxyID : "") + "&proxy_is_socks=" + (socks ? "Yes" : "No");
    const std::optional<std::string> deviceSID = settings->GetSettingString("DeviceSID");
    // An unregistered device ("None") or a missing DeviceSID sends no deviceSID key.
    if (deviceSID && *deviceSID != "None") address += "&deviceSID=" + *deviceSID;
    // retcode carries at most the first 32 bytes of the result, encoded; with no result it is "OK"
    // only when a DeviceSID setting exists (even "None"), and otherwise it is left out.
    if (result) {
        const std::string_view text(result);
        address += "&retcode=" + UrlEscape(text.substr(0, kResultChars));
    } else if (deviceSID) {
        address += "&retcode=OK";
    }
    address += "&credType=" + UrlEscape(origin ? origin : "");

    std::array<char, kBrokerIPSize> brokerIP{};
    settings->GetBrokerIP(brokerIP);
    std::array<char, kPortSize> portText{};
    settings->GetBrokerPort(portText);
    VqNetUtil net;
    VqJspResponse response;
    // The host and port come from GetBrokerIP and GetBrokerPort; a port text that atoi cannot read
    // becomes 0.
    const int fetched = net.GetUrlData(brokerIP.data(), std::atoi(portText.data()), address.c_str(), &response, false);
    const char* status = response.GetStatusCode();
    // A status other than 200 is only logged; the return value still depends on GetUrlData alone.
    if (fetched == 0 && status && std::string_view(status) == "200")
        VqLog::GetInstance()->Log("RecordHttpProxy sent", kTraceLevel);
    else
        VqLog::GetInstance()->Log("RecordHttpProxy call failed:", fetched, kTraceLevel);
    return fetched == 0;
}
