#pragma once

#include <string.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WipeMemory.h"
#include "runtime/VqBroker.h"
#include "runtime/VqModuleEntry.h"
#include "runtime/VqUser.h"

class VqSettings;

// The installation's configuration, identity, broker address, proxy state and status flags.
// The host makes one and hands it to the shared-desktop plug-in, so the field order and widths
// are shared with the host; every text is a fixed, zero-terminated buffer.
class VqDevice {
public:
    static constexpr std::size_t kIdSize = 256;
    static constexpr std::size_t kDeviceKeySize = 2048;
    static constexpr std::size_t kMachineSize = 50;
    static constexpr std::size_t kListTextSize = 1024;
    static constexpr std::size_t kListSlots = 256;  // the last slot always stays empty
    static constexpr std::size_t kAppStatusCount = 16;
    static constexpr std::size_t kSlotCount = 16;

    struct SlotRecord {  // 80 bytes; only the host gives them meaning
        std::uint8_t zero[16];
        std::uint32_t marks[2];
        std::uint8_t unset1[24];
        std::int32_t handles[2];
        std::uint8_t unset2[24];
    };
    static_assert(sizeof(SlotRecord) == 80);

    VqDevice();
    ~VqDevice();
    VqDevice(const VqDevice&) = delete;
    VqDevice& operator=(const VqDevice&) = delete;

    int Init();
    int LoadConfiguration();
    void InitProxyVars();
    // Host and port of scheme's entry of the proxy list: -1 empty list, 0 single entry,
    // 1 found, -2 no entry for the scheme.
    int ParseProxySetting(const char* scheme, char* host, int* port);
    // The same over a given list. The browser's lists take the first entry that contains the
    // scheme's name anywhere (stored settings rely on it); exactKeys takes only the entry whose
    // key is the scheme's name, as the lists made from the environment variables need.
    static int ParseProxyList(std::string_view list, const char* scheme, bool exactKeys, char* host, int* port);
    // user:password as typed; also kept in Base64 form for the Proxy-Authorization header.
    void SetProxyCredentials(const char* text);

    // Shared-desktop status.
    bool IsLoggedIn() const { return m_bLoggedIn != 0; }
    void SetLoggedIn(bool flag) { m_bLoggedIn = flag; }
    void SetUseHttpFlag(bool flag) { m_bUseHttp = flag; }
    bool IsUseHttp() const { return m_bUseHttp != 0; }
    bool IsConfigured() const { return m_bConfigured != 0; }
    bool IsShutdownArmed() const { return m_bShutdownArmed != 0; }
    // The host may disarm the shutdown request; the request itself only ever arms it.
    void SetShutdownArmed(bool flag) { m_bShutdownArmed = flag; }

    // Application status entries, one per application SID (0 begun, 1 logged in, 2 logged out).
    static constexpr std::int32_t kAppStatusLoggedIn = 1;
    // Out-of-range SIDs store nothing and are logged.
    void SetAppSIDStatus(int sid, std::int32_t value);
    // The entry of sid, or 0 for an out-of-range SID.
    std::int32_t GetAppSIDStatus(int sid) const;
    // Entries that are logged in, plus one when the launcher's window is open.
    int CountActiveUsers() const;
    // The host's shutdown request: when nobody uses the host, an armed request posts the
    // close command to the host's window and a disarmed one arms itself for the next time.
    void ShutdownCorvane();

    // Proxy state; requests read and change it under ProxyLock().
    std::mutex& ProxyLock() { return m_proxyLock; }
    bool IsProxyEnabled() const { return m_bProxyEnabled != 0; }
    bool IsSocksProxy() const { return m_bProxyIsSocks != 0; }
    const char* GetProxyServer() const { return m_szProxyServer; }
    const char* GetProxyID() const { return m_szProxyID; }
    void SetProxyID(const char* text);
    void SetProxyTunnelOK(bool flag) { m_bProxyTunnelOK = flag; }
    bool IsProxyTunnelOK() const { return m_bProxyTunnelOK != 0; }
    const char* GetHttpProxyHost() const { return m_szHttpProxyHost; }
    const char* GetHttpsProxyHost() const { return m_szHttpsProxyHost; }
    std::int32_t GetHttpProxyPort() const { return m_nHttpProxyPort; }
    std::int32_t GetHttpsProxyPort() const { return m_nHttpsProxyPort; }
    bool IsProxyCredsNeeded() const { return m_bProxyCredsNeeded != 0; }
    void SetProxyCredsNeeded(bool flag) { m_bProxyCredsNeeded = flag; }
    // The proxy's credentials; with per-entry credentials, those of the HTTP or SOCKS entry.
    const char* GetProxyUserPass() const { return m_szProxyUserPass[0] ? m_szProxyUserPass : nullptr; }
    const char* GetProxyAuth() const { return m_szProxyAuth[0] ? m_szProxyAuth : nullptr; }
    // The list came from the environment variables: each entry has its own credentials or none,
    // and no_proxy names the hosts reached directly.
    bool IsProxyPerEntry() const { return m_bProxyPerEntry != 0; }
    // The HTTPS entry's credentials (per-entry lists only).
    const char* GetHttpsProxyUserPass() const {
        return m_httpsProxyCreds.userPass[0] ? m_httpsProxyCreds.userPass : nullptr;
    }
    const char* GetHttpsProxyAuth() const { return m_httpsProxyCreds.auth[0] ? m_httpsProxyCreds.auth : nullptr; }
    const std::string& GetNoProxy() const { return m_noProxy; }
    const char* GetBrokerIP() const { return m_szBrokerIP; }

    // Identity and configuration.
    const char* GetDeviceUID() const { return m_szDeviceUID; }
    const char* GetDeviceSID() const { return m_szDeviceSID; }
    const char* GetDeviceKey() const { return m_szDeviceKey; }
    const char* GetMachineUID() const { return m_szMachineUID; }
    const char* GetIPAddress() const { return m_szIPAddress; }
    const char* GetAppIP() const { return m_szAppIP; }
    const char* GetAppPort() const { return m_szAppPort; }
    const char* GetLineSpeed() const { return m_szLineSpeed; }
    const char* GetFirewall() const { return m_szFirewall; }
    const char* GetPeerDownloadDir() const { return m_szPeerDownloadDir; }
    const char* GetKxPort() const { return m_szKxPort; }
    const char* GetAltPorts() const { return m_szAltPorts; }
    std::int32_t GetBadResponseThreshold() const { return m_nBadResponseThreshold; }
    bool IsDeleteCompleteXfers() const { return m_bDeleteCompleteXfers != 0; }
    bool IsHungryXPeer() const { return m_bHungryXPeer != 0; }
    bool IsAutoLogin() const { return m_bAutoLogin != 0; }
    bool IsIPVerifyOff() const { return m_bIPVerifyOff != 0; }
    const char* const* GetAllowHosts() const { return m_pAllowHosts; }
    const char* const* GetAllowFiles() const { return m_pAllowFiles; }
    VqBroker* GetBroker() const { return m_pBroker.get(); }

    // The host's module list.
    VqModuleEntry* AddModule(std::string fileName, std::string second);
    VqModuleEntry* FindModule(const char* name) const;
    VqModuleEntry* GetModule(int index) const;
    int GetModuleCount() const { return m_nModules; }

    VqUser* GetUser() const { return m_pUser.get(); }
    void SetUser(std::unique_ptr<VqUser> user) { m_pUser = std::move(user); }

private:
    static constexpr std::size_t kCredsSize = 128;
    // One entry's credentials, as typed and in Base64; wiped with the device.
    struct ProxyCredentials {
        char userPass[kCredsSize] = {};
        char auth[kCredsSize] = {};
        ProxyCredentials() = default;
        ProxyCredentials(const ProxyCredentials&) = delete;
        ProxyCredentials& operator=(const ProxyCredentials&) = delete;
        ~ProxyCredentials() { Clear(); }
        void Clear() {
            platform::WipeMemory(userPass, sizeof userPass);
            platform::WipeMemory(auth, sizeof auth);
        }
    };
    // Stores text and its Base64 form; false (nothing changed) when they would not fit.
    static bool EncodeCredentials(const char* text, char (&userPass)[kCredsSize], char (&auth)[kCredsSize]);

    void LoadList(const char* key, char (&text)[kListTextSize], const char* (&slots)[kListSlots],
                  const char* logText);

    std::int32_t m_nReserved = 0;
    std::int32_t m_nBadResponseThreshold = 0;
    char m_szDeviceUID[kIdSize] = {};
    char m_szDeviceSID[kIdSize] = {};
    char m_szDeviceKey[kDeviceKeySize] = {};
    char m_szReserved1[512] = {};
    char m_szDeviceUID2[kIdSize] = {};
    char m_szDeviceSID2[kIdSize] = {};
    char m_szLineSpeed[kIdSize] = {};
    char m_szFirewall[kIdSize] = {};
    char m_szMachineUID[kMachineSize] = {};
    char m_szIPAddress[kMachineSize] = {};
    char m_szPeerDownloadDir[kIdSize] = {};
    char m_szAppPort[kIdSize] = {};
    char m_szAppIP[kIdSize] = {};
    char m_szReserved2[64] = {};
    char m_szReserved3[64] = {};
    char m_szKxPort[kIdSize] = {};
    char m_szAltPorts[kIdSize] = {};
    char m_szReserved4[50] = {};
    char m_szReserved5[50] = {};
    std::uint8_t m_bReserved6 = 0;
    std::uint8_t m_bProxyTunnelOK = 0;
    char m_szBrokerIP[128] = {};
    std::uint8_t m_bProxyEnabled = 0;
    std::uint8_t m_bProxyIsSocks = 0;
    char m_szProxyServer[1024] = {};
    char m_szProxyID[256] = {};
    char m_szHttpProxyHost[128] = {};
    char m_szHttpsProxyHost[128] = {};
    std::int32_t m_nHttpProxyPort = 0;
    std::int32_t m_nHttpsProxyPort = 0;
    std::uint8_t m_bProxyCredsNeeded = 0;
    char m_szProxyUserPass[kCredsSize] = {};
    char m_szProxyAuth[kCredsSize] = {};
    char m_szAllowHosts[kListTextSize] = {};
    char m_szAllowFiles[kListTextSize] = {};
    const char* m_pAllowHosts[kListSlots] = {};
    const char* m_pAllowFiles[kListSlots] = {};
    std::vector<std::unique_ptr<VqModuleEntry>> m_pModules;
    VqSettings* m_pSettings = nullptr;
    std::unique_ptr<VqUser> m_pUser;
    std::unique_ptr<VqBroker> m_pBroker;
    std::int32_t m_nModules = 0;
    std::uint8_t m_bDeleteCompleteXfers = 0;
    std::uint8_t m_bIPVerifyOff = 0;
    std::uint8_t m_bReserved7 = 0;
    std::uint8_t m_bHungryXPeer = 0;
    std::uint8_t m_bAutoLogin = 0;
    std::uint8_t m_bConfigured = 0;
    std::uint8_t m_bLoggedIn = 0;
    std::uint8_t m_bReserved8 = 0;
    std::uint8_t m_bShutdownArmed = 1;
    std::uint8_t m_bUseHttp = 0;
    std::int32_t m_nAppStatus[kAppStatusCount] = {};
    SlotRecord m_slots[kSlotCount];
    std::uint8_t m_bProxyPerEntry = 0;
    ProxyCredentials m_httpsProxyCreds;
    std::string m_noProxy;
    std::mutex m_proxyLock;
};
