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
#include "tests/unit/DeviceTest.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using devicetest::DeviceTest;
using devicetest::kPassPhrase;
using testenv::ReadFile;
using testenv::ScopedEnv;
using testenv::ScopedWorkDir;
using testenv::WriteFile;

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
