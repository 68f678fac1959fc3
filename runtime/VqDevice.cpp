/*
 * Loads the device's configuration from the VqSettings singleton. It first makes sure the working
 * folder holds the settings file, then computes the machine identifier and IP address. It then
 * reads identity, ports and flags, and splits the allow lists in place into slot pointers. The
 * broker is created last, and only then is the device marked configured. The destructor wipes the
 * secret buffers, and the module list owns its entries through unique_ptr.
 */
#include "runtime/VqDevice.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/WipeMemory.h"
#include "platform/Registry.h"
#include "runtime/Flavor.h"
#include "runtime/HostIdentity.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr char kSettingsFile[] = "qix.ini";
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
constexpr char kRunValue[] = "TembrixTray";
constexpr std::size_t kRunValueSize = 256;
// The tray program lies in this subfolder of the installation folder.
constexpr const char* kTrayFolderMarks[] = {"\\ZeVozizu", "/ZeVozizu"};
constexpr char kNoKey[] = "None";
constexpr std::size_t kFlagTextSize = 32;
constexpr std::size_t kShortFlagTextSize = 16;
constexpr std::size_t kUserSIDSize = 32;
constexpr std::uint32_t kSlotMark = 0x9D9D9D9D;

VqLog* Log() { return VqLog::GetInstance(); }

int ReadInt(VqSettings* s, const char* key, std::size_t size) {
    char text[kFlagTextSize] = {};
    // size is at most kFlagTextSize, so the read never passes the local buffer. atoi turns text
    // without digits into 0, which the flag reads then treat as off.
    s->GetSettingBuf(key, std::span<char>(text, size));
    return std::atoi(text);
}

}  // namespace

VqDevice::VqDevice() : m_pSettings(VqSettings::GetInstance()) {
    // Each slot record gets its starting values: zeroed lead bytes, both marks set to kSlotMark
    // and both handles -1. The two unset arrays are not written.
    for (SlotRecord& slot : m_slots) {
        std::memset(slot.zero, 0, sizeof slot.zero);
        slot.marks[0] = slot.marks[1] = kSlotMark;
        slot.handles[0] = slot.handles[1] = -1;
    }
    InitProxyVars();
}

VqDevice::~VqDevice() {
    ForgetCurrentDevice(this);
    // The deciphered key and proxy credentials do not outlive the device in memory.
    platform::WipeMemory(m_szDeviceKey, sizeof m_szDeviceKey);
    platform::WipeMemory(m_szProxyUserPass, sizeof m_szProxyUserPass);
    // m_httpsProxyCreds needs no call here, because its own destructor clears it after this body.
    platform::WipeMemory(m_szProxyAuth, sizeof m_szProxyAuth);
}

int VqDevice::Init() {
    std::error_code ec;
    // A settings file in the current folder means the process already runs in the installation
    // folder.
    if (std::filesystem::exists(kSettingsFile, ec)) {
        Log()->Log("VqDevice::Init()->VqNetUtil::CheckWorkingDirectory(): started in maindir", 3);
        return 0;
    }
    std::string run = platform::registry::ReadString(platform::registry::Root::LocalMachine, kRunKey, kRunValue)
                          .value_or(std::string());
    // The Run value is limited to 255 characters. A missing value becomes empty and so finds no
    // mark.
    if (run.size() >= kRunValueSize) run.resize(kRunValueSize - 1);
    std::size_t cut = std::string::npos;
    // npos is the largest size_t, so min keeps whichever mark was found, and the earlier one when
    // both were.
    for (const char* mark : kTrayFolderMarks) cut = std::min(cut, run.find(mark));
    if (cut == std::string::npos) {
        Log()->Log("VqDevice::Init()->VqNetUtil::CheckWorkingDirectory(): cannot find qix.ini or derive working "
                   "path from registry",
                   3);
        return -1;
    }
    // Cutting at the mark keeps the folder above the tray subfolder, so "C:\App\ZeVozizu\tray.exe"
    // becomes "C:\App".
    run.resize(cut);
    if (::chdir(run.c_str()) != 0) {
        // A folder that cannot be entered is noticed by the reads that follow.
    }
    Log()->Log("Working path set from registry to ", run.c_str(), 3);
    return 0;
}

void VqDevice::LoadList(const char* key, char (&text)[kListTextSize], const char* (&slots)[kListSlots],
                        const char* logText) {
    // The text is split in place, so slot pointers point into text and stay valid only until text
    // is read again.
    m_pSettings->GetSettingBuf(key, text);
    std::fill(std::begin(slots), std::end(slots), nullptr);
    // An empty setting leaves every slot null.
    if (text[0] == '\0') return;
    std::size_t n = 0;
    slots[n++] = text;
    for (char* p = text; *p; ++p) {
        if (*p != ';') continue;
        *p = '\0';
        // The last slot ends the list; entries beyond it are dropped.
        if (n == kListSlots - 1) break;
        slots[n++] = p + 1;
    }
    for (std::size_t i = 0; i < n; ++i) Log()->Log(logText, slots[i], 3);
}

int VqDevice::LoadConfiguration() {
    Log()->Log("VqDevice::LoadConfiguration()", 3);
    // Init returns -1 when no working folder could be found. Nothing is read then, and the device
    // stays unconfigured.
    if (Init() == -1) return -1;

    // Clearing first matters because CreateUID leaves its buffer unchanged on failure. An empty
    // identifier is the only sign, checked below.
    std::memset(m_szMachineUID, 0, sizeof m_szMachineUID);
    std::memset(m_szIPAddress, 0, sizeof m_szIPAddress);
    std::fill(std::begin(m_pAllowHosts), std::end(m_pAllowHosts), nullptr);
    std::fill(std::begin(m_pAllowFiles), std::end(m_pAllowFiles), nullptr);
    CreateUID(m_szMachineUID);
    GetIP(m_szIPAddress);

    VqSettings* s = m_pSettings;
    m_nBadResponseThreshold = ReadInt(s, "BadResponseThreshold", kShortFlagTextSize);
    m_bDeleteCompleteXfers = ReadInt(s, "DeleteCompleteXfers", kFlagTextSize) > 0;
    m_bHungryXPeer = ReadInt(s, "HungryXPeer", kFlagTextSize) > 0;
    m_bAutoLogin = ReadInt(s, "AutoLogin", kShortFlagTextSize) > 0;

    s->GetDeviceSID(m_szDeviceSID);
    s->GetDeviceUID(m_szDeviceUID);
    // The key is read only when a device SID other than "None" is set, so it stays empty
    // otherwise.
    if (std::strcmp(m_szDeviceSID, kNoKey) != 0) s->GetDeviceKey(m_szDeviceKey);

    s->GetDeviceSID(m_szDeviceSID2);
    s->GetDeviceUID(m_szDeviceUID2);
    s->GetAppPort(m_szAppPort);
    s->GetAppIP(m_szAppIP);
    s->GetKxPort(m_szKxPort);
    s->GetAltPorts(m_szAltPorts);

    char userSID[kUserSIDSize] = {};
    s->GetUserSID(userSID);
    // A user SID of "0" marks a logged-out device.
    m_bLoggedIn = std::strcmp(userSID, "0") != 0;
    // An app IP of "0" is replaced with "localhost".
    if (std::strcmp(m_szAppIP, "0") == 0) std::strcpy(m_szAppIP, "localhost");

    s->GetLineSpeed(m_szLineSpeed);
    s->GetFirewall(m_szFirewall);
    s->GetPeerDownloadDir(m_szPeerDownloadDir);

    // Without a machine identifier the method stops before the allow lists and broker are loaded,
    // leaving m_bConfigured at 0. The fields read above keep their new values.
    if (m_szMachineUID[0] == '\0') return -1;

    LoadList("AllowHosts", m_szAllowHosts, m_pAllowHosts, "host i ");
    LoadList("AllowFiles", m_szAllowFiles, m_pAllowFiles, "file i ");
    m_bIPVerifyOff = ReadInt(s, "IPVerifyOff", kFlagTextSize - 1) > 0;

    // Each call replaces any earlier broker with a freshly loaded one.
    m_pBroker = std::make_unique<VqBroker>();
    m_pBroker->Load();

    m_bConfigured = 1;
    m_bProxyTunnelOK = 0;
    // Only the shared-desktop flavor turns HTTP on here, and nothing in this method turns it off.
    if (kFlavor == Flavor::SharedDesktop && s->GetUseHttp() > 0) m_bUseHttp = 1;
    return 0;
}

void VqDevice::SetProxyID(const char* text) {
    if (!text) return;
    // Text longer than the buffer is cut to 255 characters and terminated. A null text leaves the
    // ID unchanged.
    std::strncpy(m_szProxyID, text, sizeof m_szProxyID - 1);
    m_szProxyID[sizeof m_szProxyID - 1] = '\0';
}

VqModuleEntry* VqDevice::AddModule(std::string fileName, std::string second) {
    // Each entry lives in its own heap object, so returned pointers stay valid when the vector
    // grows. m_nModules always mirrors its size.
    m_pModules.push_back(std::make_unique<VqModuleEntry>(std::move(fileName), std::move(second)));
    m_nModules = static_cast<std::int32_t>(m_pModules.size());
    return m_pModules.back().get();
}

VqModuleEntry* VqDevice::FindModule(const char* name) const {
    if (!name) return nullptr;
    for (const auto& m : m_pModules)
        if (::strcasecmp(m->GetFileName().c_str(), name) == 0) return m.get();
    return nullptr;
}

VqModuleEntry* VqDevice::GetModule(int index) const {
    return index >= 0 && index < m_nModules ? m_pModules[static_cast<std::size_t>(index)].get() : nullptr;
}
