/*
 * Declares the settings singleton. It has generic getters that read one key into a caller's
 * buffer, a parsed integer or an optional string, and a writer. Named wrappers each bind one fixed
 * key to one of these.
 */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Typed access to section "Tembrix" of "./qix.ini". Nothing is cached: every call reads the
// file again, so a value written by any process is seen by the next read.
class VqSettings {
public:
    // Created on first call under a lock; after ReleaseInstance deletes it, a later GetInstance
    // returns a newly created object.
    static VqSettings* GetInstance();
    static void ReleaseInstance();

    // Copies at most out.size()-1 characters and terminates; def when the key is missing.
    int GetSetting(std::string_view key, std::string_view def, std::span<char> out);
    // The value cut to 255 characters (default "0"); none for an empty value or one blank.
    std::optional<std::string> GetSettingString(std::string_view key);
    // Falls back to def for a missing key; text without leading digits reads as 0, and values
    // beyond the int range clamp to its limits.
    int GetSettingInt(std::string_view key, int def);
    // GetSetting with the default "0"; its result is GetSetting's.
    int GetSettingBuf(std::string_view key, std::span<char> out);
    // Always returns 0, whether or not the write succeeded.
    int WriteSetting(std::string_view key, std::string_view value);
    // Fills out with the decrypted value, or with an empty string when no pass phrase is available
    // or decryption yields nothing.
    void DecryptSetting(std::string_view key, std::span<char> out);

    // None when the stored value is empty or a single blank, and "0" when the key is missing.
    std::optional<std::string> GetDomainSID() { return GetSettingString("DomainSID"); }
    std::optional<std::string> GetVendorSID() { return GetSettingString("VendorSID"); }
    std::optional<std::string> GetBrokerSID() { return GetSettingString("BrokerSID"); }
    int SetUserUID(std::string_view v) { return WriteSetting("UserUID", v); }
    int SetUserSID(std::string_view v) { return WriteSetting("UserSID", v); }
    int SetUseHttp(std::string_view v) { return WriteSetting("usehttp", v); }
    int GetBrokerIP(std::span<char> out) { return GetSettingBuf("BrokerIP", out); }
    int GetBrokerPort(std::span<char> out) { return GetSettingBuf("BrokerPort", out); }
    int GetAlternativeBrokerPorts(std::span<char> out) { return GetSettingBuf("AlternativeBrokerPorts", out); }
    int GetBrokerSecurePort(std::span<char> out) { return GetSettingBuf("BrokerSecurePort", out); }
    int GetAppPort(std::span<char> out) { return GetSettingBuf("AppPort", out); }
    int GetAppIP(std::span<char> out) { return GetSettingBuf("AppIP", out); }
    int GetDeviceUID(std::span<char> out) { return GetSettingBuf("DeviceUID", out); }
    int GetDeviceSID(std::span<char> out) { return GetSettingBuf("DeviceSID", out); }
    int GetUserUID(std::span<char> out) { return GetSettingBuf("UserUID", out); }
    int GetUserSID(std::span<char> out) { return GetSettingBuf("UserSID", out); }
    int GetLineSpeed(std::span<char> out) { return GetSettingBuf("LineSpeed", out); }
    int GetFirewall(std::span<char> out) { return GetSettingBuf("Firewall", out); }
    int GetPeerDownloadDir(std::span<char> out) { return GetSettingBuf("PeerDownloadDir", out); }
    int GetAllowHosts(std::span<char> out) { return GetSettingBuf("AllowHosts", out); }
    int GetAllowFiles(std::span<char> out) { return GetSettingBuf("AllowFiles", out); }
    int GetSearchIP(std::span<char> out) { return GetSettingBuf("SearchIP", out); }
    int GetSearchPort(std::span<char> out) { return GetSettingBuf("SearchPort", out); }
    int GetKxPort(std::span<char> out) { return GetSettingBuf("kxport", out); }
    int GetAltPorts(std::span<char> out) { return GetSettingBuf("altports", out); }
    int GetIEAgent(std::span<char> out) { return GetSettingBuf("IEAgent", out); }
    // Parsed from at most 15 characters with the default "0", so a missing key gives 0.
    int GetUseHttp();
    // Always returns 1, whatever DecryptSetting produced.
    int GetDeviceKey(std::span<char> out) { DecryptSetting("DeviceKey", out); return 1; }

    VqSettings(const VqSettings&) = delete;
    VqSettings& operator=(const VqSettings&) = delete;

private:
    // Private, so the only instance is the one GetInstance creates.
    VqSettings() = default;
    ~VqSettings() = default;
};
