// The device's look at the Linux stand-ins: the registry folder's Run value and the adapter
// list under the sysfs stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/HostIdentity.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "tests/unit/DeviceTest.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using devicetest::DeviceTest;
using testenv::ReadFile;
using testenv::ScopedEnv;
using testenv::WriteFile;

// The install folder is found from the TembrixTray entry under the Run key in
// registry/HKEY_LOCAL_MACHINE.ini. It is the program path there, without ZeVozizu/tray and its
// argument.
TEST_F(DeviceTest, InitFindsTheFolderThroughTheRunValue) {
    const auto install = m_dir.path() / "inst";
    std::filesystem::create_directories(install / "ZeVozizu");
    WriteFile(install / "qix.ini", "[Tembrix]\nDeviceUID=from-install\n");
    const auto elsewhere = m_dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::current_path(elsewhere);

    const auto runIni = m_dir.path() / "registry" / "HKEY_LOCAL_MACHINE.ini";
    WriteFile(runIni, "[Software\\Microsoft\\Windows\\CurrentVersion\\Run]\nTembrixTray=/nowhere/tray -start\n");
    // A Run value pointing to /nowhere leaves the device unconfigured.
    EXPECT_EQ(Load(-1)->IsConfigured(), false);

    WriteFile(runIni, "[Software\\Microsoft\\Windows\\CurrentVersion\\Run]\nTembrixTray=" + install.string() +
                          "/ZeVozizu/tray -start\n");
    auto d = Load();
    // Loading moves the current directory into the install folder, whose qix.ini supplies the
    // DeviceUID.
    EXPECT_EQ(std::filesystem::current_path(), install);
    EXPECT_STREQ(d->GetDeviceUID(), "from-install");
}

TEST_F(DeviceTest, MachineIdentifierFromTheAdapterList) {
    Settings("LogLevel=3\n");
    // With a hardware address present, the identifier is twelve lowercase hex digits of the
    // adapter address, without colons.
    EXPECT_STREQ(Load()->GetMachineUID(), "525400123456");
    EXPECT_NE(DebugLog().find("Found function UuidCreateSequential"), std::string::npos);

    // Only a card without a hardware address: unique on this machine only.
    std::filesystem::remove_all(m_dir.path() / "net");
    // A card with an all-zero address and type 65534 yields 12 hex digits followed by "-loc", 16
    // characters in all.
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
    // These ten cards, with any the fixture adds, overflow the list. Only the error line is
    // logged, and no per-card line.
    for (int i = 1; i <= 10; ++i) AddAdapter("eth" + std::to_string(i), "52:54:00:00:00:0" + std::to_string(i % 10));
    Settings("LogLevel=3\n");
    Load();
    const std::string log = DebugLog();
    EXPECT_NE(log.find("GetAdaptersInfo() error: 111"), std::string::npos);
    EXPECT_EQ(log.find("adaptor #: "), std::string::npos);
}

}  // namespace
