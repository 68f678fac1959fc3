#include "runtime/VqDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sealkit/sealkit.h"
#include "runtime/Flavor.h"
#include "runtime/HostIdentity.h"
#include "runtime/VqDomain.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/VqUser.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testenv::ReadFile;
using testenv::ScopedEnv;
using testenv::ScopedWorkDir;
using testenv::WriteFile;

constexpr char kPassPhrase[] = "abcdefghijklmnopqrstuvwx";

// Each test gets its own folder, settings file and a fake adapter list with one card.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest()
        : m_net("VQ_SYSFS_NET", (m_dir.path() / "net").string()),
          m_registry("VQ_REGISTRY_DIR", (m_dir.path() / "registry").string()),
          m_pass("VQ_SEALKIT_PASSPHRASE", kPassPhrase) {
        AddAdapter("eth0", "52:54:00:12:34:56");
        std::filesystem::create_directories(m_dir.path() / "registry");
    }
    ~DeviceTest() override { VqLog::ReleaseInstance(); }

    void Settings(const std::string& lines) {
        WriteFile(m_dir.path() / "qix.ini", "[Tembrix]\n" + lines);
        VqLog::ReleaseInstance();
    }
    void AddAdapter(const std::string& name, const std::string& address, const std::string& type = "1") {
        const auto d = m_dir.path() / "net" / name;
        std::filesystem::create_directories(d);
        WriteFile(d / "address", address + "\n");
        WriteFile(d / "type", type + "\n");
    }
    std::unique_ptr<VqDevice> Load(int expected = 0) {
        auto device = std::make_unique<VqDevice>();
        EXPECT_EQ(device->LoadConfiguration(), expected);
        return device;
    }
    static std::vector<std::string> List(const char* const* slots) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < VqDevice::kListSlots && slots[i]; ++i) out.emplace_back(slots[i]);
        return out;
    }
    std::string DebugLog() const { return ReadFile(m_dir.path() / "VqDebug.log"); }

    ScopedWorkDir m_dir;
    ScopedEnv m_net;
    ScopedEnv m_registry;
    ScopedEnv m_pass;
};

TEST_F(DeviceTest, MissingSettingsGiveDefaults) {
    Settings("");
    auto d = Load();
    EXPECT_TRUE(d->IsConfigured());
    EXPECT_STREQ(d->GetDeviceUID(), "0");
    EXPECT_STREQ(d->GetAppIP(), "localhost");
    EXPECT_FALSE(d->IsLoggedIn());
    EXPECT_FALSE(d->IsAutoLogin());
    EXPECT_EQ(List(d->GetAllowHosts()), std::vector<std::string>{"0"});
    ASSERT_NE(d->GetBroker(), nullptr);
    EXPECT_EQ(d->GetBroker()->GetCurrentPort(), 0);
    EXPECT_TRUE(d->IsShutdownArmed());
    EXPECT_FALSE(d->IsProxyEnabled());
}

TEST_F(DeviceTest, FlagsAndValues) {
    Settings("AutoLogin=1\nHungryXPeer=0\nDeleteCompleteXfers=2\nIPVerifyOff=1\nBadResponseThreshold=7\n"
             "AppIP=10.0.0.9\nAppPort=4000\nkxport=5\nusehttp=1\nBrokerPort=80\n");
    auto d = Load();
    EXPECT_TRUE(d->IsAutoLogin());
    EXPECT_FALSE(d->IsHungryXPeer());
    EXPECT_TRUE(d->IsDeleteCompleteXfers());
    EXPECT_TRUE(d->IsIPVerifyOff());
    EXPECT_EQ(d->GetBadResponseThreshold(), 7);
    EXPECT_STREQ(d->GetAppIP(), "10.0.0.9");
    EXPECT_STREQ(d->GetAppPort(), "4000");
    EXPECT_TRUE(d->IsUseHttp());
    EXPECT_EQ(d->GetBroker()->GetBrokerPort(), 80);
    EXPECT_EQ(d->GetBroker()->GetCurrentPort(), 80);
}

TEST_F(DeviceTest, LoggedInFollowsUserSID) {
    const struct { const char* line; bool loggedIn; } cases[] = {
        {"UserSID=0\n", false}, {"", false}, {"UserSID=\n", true}, {"UserSID=42\n", true}};
    for (const auto& c : cases) {
        Settings(c.line);
        EXPECT_EQ(Load()->IsLoggedIn(), c.loggedIn) << c.line;
    }
}

TEST_F(DeviceTest, AllowListsAreCutIntoEntries) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += std::to_string(i % 10) + ";";
    const struct { std::string line; std::vector<std::string> hosts; } cases[] = {
        {"AllowHosts=a;b;c\n", {"a", "b", "c"}},
        {"AllowHosts=\n", {}},
        {"AllowHosts=a;;b\n", {"a", "", "b"}},
        {"AllowHosts=a;b;\n", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        Settings(c.line + "AllowFiles=x.doc;y.ppt\n");
        auto d = Load();
        EXPECT_EQ(List(d->GetAllowHosts()), c.hosts) << c.line;
        EXPECT_EQ(List(d->GetAllowFiles()), (std::vector<std::string>{"x.doc", "y.ppt"}));
    }
    // More entries than slots: the list keeps what fits and still ends with an empty slot.
    Settings("AllowHosts=" + many + "\n");
    auto d = Load();
    const auto hosts = List(d->GetAllowHosts());
    ASSERT_EQ(hosts.size(), VqDevice::kListSlots - 1);
    EXPECT_EQ(hosts.front(), "0");
    EXPECT_EQ(hosts.back(), "4");
    EXPECT_EQ(d->GetAllowHosts()[VqDevice::kListSlots - 1], nullptr);
}

TEST_F(DeviceTest, AlternativeBrokerPorts) {
    const struct { const char* value; std::vector<int> ports; } cases[] = {
        {"8080;443", {8080, 443, -1, -1, -1, -1, -1, -1}},
        {"1;2;3;4;5;6;7;8;9;10", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"0", {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        Settings(std::string("AlternativeBrokerPorts=") + c.value + "\nBrokerSecurePort=443\n");
        auto d = Load();
        std::vector<int> ports;
        for (std::size_t i = 0; i < VqBroker::kAltPortCount; ++i) ports.push_back(d->GetBroker()->GetAltPort(i));
        EXPECT_EQ(ports, c.ports) << c.value;
        EXPECT_EQ(d->GetBroker()->GetSecurePort(), 443);
    }
}

TEST_F(DeviceTest, DeviceKeyIsDecipheredUnlessTheDeviceHasNone) {
    char sealed[1024];
    ASSERT_GT(EncryptString("the-device-key", sealed, sizeof sealed, kPassPhrase), 0);
    Settings(std::string("LogLevel=4\nDeviceKey=") + sealed + "\n");
    EXPECT_STREQ(Load()->GetDeviceKey(), "the-device-key");

    Settings(std::string("LogLevel=4\nDeviceSID=None\nDeviceKey=") + sealed + "\n");
    EXPECT_STREQ(Load()->GetDeviceKey(), "");

    Settings("DeviceKey=garbage\n");
    EXPECT_STREQ(Load()->GetDeviceKey(), "");

    const std::string log = DebugLog();
    EXPECT_NE(log.find("VqDevice::LoadConfiguration()"), std::string::npos);
    EXPECT_EQ(log.find("the-device-key"), std::string::npos);
    EXPECT_EQ(log.find(sealed), std::string::npos);
}

TEST_F(DeviceTest, InitFindsTheFolderThroughTheRunValue) {
    const auto install = m_dir.path() / "inst";
    std::filesystem::create_directories(install / "ZeVozizu");
    WriteFile(install / "qix.ini", "[Tembrix]\nDeviceUID=from-install\n");
    const auto elsewhere = m_dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::current_path(elsewhere);

    const auto runIni = m_dir.path() / "registry" / "HKEY_LOCAL_MACHINE.ini";
    WriteFile(runIni, "[Software\\Microsoft\\Windows\\CurrentVersion\\Run]\nTembrixTray=/nowhere/tray -start\n");
    EXPECT_EQ(Load(-1)->IsConfigured(), false);

    WriteFile(runIni, "[Software\\Microsoft\\Windows\\CurrentVersion\\Run]\nTembrixTray=" + install.string() +
                          "/ZeVozizu/tray -start\n");
    auto d = Load();
    EXPECT_EQ(std::filesystem::current_path(), install);
    EXPECT_STREQ(d->GetDeviceUID(), "from-install");
}

TEST_F(DeviceTest, MachineIdentifierFromTheAdapterList) {
    Settings("LogLevel=3\n");
    EXPECT_STREQ(Load()->GetMachineUID(), "525400123456");
    EXPECT_NE(DebugLog().find("Found function UuidCreateSequential"), std::string::npos);

    // Only a card without a hardware address: unique on this machine only.
    std::filesystem::remove_all(m_dir.path() / "net");
    AddAdapter("tun0", "00:00:00:00:00:00", "65534");
    std::string id = Load()->GetMachineUID();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.substr(12), "-loc");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 12u);

    // No adapter source at all: the last digits of a random identifier.
    ScopedEnv none("VQ_SYSFS_NET", (m_dir.path() / "missing").string());
    id = Load()->GetMachineUID();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(DebugLog().find("Did not find function UuidCreateSequential. Using UuidCreate."), std::string::npos);
}

TEST_F(DeviceTest, AdapterListOverflowIsLoggedNotWalked) {
    for (int i = 1; i <= 10; ++i) AddAdapter("eth" + std::to_string(i), "52:54:00:00:00:0" + std::to_string(i % 10));
    Settings("LogLevel=3\n");
    Load();
    const std::string log = DebugLog();
    EXPECT_NE(log.find("GetAdaptersInfo() error: 111"), std::string::npos);
    EXPECT_EQ(log.find("adaptor #: "), std::string::npos);
}

TEST_F(DeviceTest, ModuleListAndUseCounts) {
    VqDevice d;
    d.AddModule("VqLoginModule.so", "login");
    d.AddModule("VqKxModule.so", "kx");
    EXPECT_EQ(d.FindModule("vqloginmodule.SO"), d.GetModule(0));
    EXPECT_EQ(d.FindModule(nullptr), nullptr);
    EXPECT_EQ(d.FindModule("Other.so"), nullptr);
    EXPECT_EQ(d.GetModule(2), nullptr);
    VqModuleEntry* kx = d.GetModule(1);
    EXPECT_EQ(kx->ChangeUseCount(false), -1);
    EXPECT_EQ(kx->GetUseCount(), 0);
    EXPECT_EQ(kx->ChangeUseCount(true), 1);
    EXPECT_EQ(kx->ChangeUseCount(false), 0);
}

TEST_F(DeviceTest, UserAndDomainRecords) {
    Settings("DomainSID=d1\nVendorSID=\n");
    VqDomain domain;
    EXPECT_EQ(domain.Load(), -1);  // an empty value counts as not configured
    EXPECT_STREQ(domain.GetDomainSID(), "d1");
    EXPECT_STREQ(domain.GetBrokerSID(), "0");

    VqUser user;
    EXPECT_EQ(user.Load(), 0);
    const std::string ini = ReadFile(m_dir.path() / "qix.ini");
    EXPECT_NE(ini.find("UserUID=0"), std::string::npos);
    EXPECT_NE(ini.find("UserSID=0"), std::string::npos);

    VqUser from;
    from.SetUID("u-1");
    from.SetSID("s-1");
    auto& entry = from.ListA().emplace_back();
    std::memset(&entry, 'x', sizeof entry);
    entry.values[5] = 6;
    VqUser copy;
    copy.CopyFrom(from);
    EXPECT_STREQ(copy.GetSID(), "s-1");
    ASSERT_EQ(copy.ListA().size(), 1u);
    EXPECT_EQ(std::strlen(copy.ListA()[0].text1), 127u);
    EXPECT_EQ(std::strlen(copy.ListA()[0].text3), 31u);
    EXPECT_EQ(copy.ListA()[0].values[5], 6);
}

}  // namespace

namespace {

TEST(HostIdentityTest, UnresolvableHostLeavesTheAddressUntouched) {
    testenv::ScopedWorkDir dir;
    char out[50] = "untouched";
    EXPECT_NE(GetIPOf("no-such..host", out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(GetIPOf("127.0.0.1", out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
}

}  // namespace
