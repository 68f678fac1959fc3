#include "runtime/HostIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testenv::WriteFile;

// A fake adapter folder laid out as /sys/class/net is.
class MachineIdTest : public ::testing::Test {
protected:
    MachineIdTest() : m_net("VQ_SYSFS_NET", (m_dir.path() / "net").string()) {
        WriteFile(m_dir.path() / "qix.ini", "[Tembrix]\nLogLevel=3\n");
        VqLog::ReleaseInstance();
    }
    ~MachineIdTest() override { VqLog::ReleaseInstance(); }

    void AddAdapter(const std::string& name, const std::string& address) {
        const auto d = m_dir.path() / "net" / name;
        std::filesystem::create_directories(d);
        WriteFile(d / "address", address + "\n");
        WriteFile(d / "type", "1\n");
    }
    static std::string MachineId() {
        char out[kMachineUidMin] = {};
        EXPECT_EQ(CreateUID(out), 0);
        return out;
    }

    testenv::ScopedWorkDir m_dir;
    testenv::ScopedEnv m_net;
};

TEST_F(MachineIdTest, MoreCardsThanTheListHoldsKeepTheFirstCardsIdentifier) {
    // By name, "eth00" comes first; the list holds ten of these twelve cards.
    AddAdapter("eth00", "52:54:00:aa:bb:01");
    for (int i = 1; i <= 11; ++i) AddAdapter("eth" + std::to_string(i), "52:54:00:00:00:" + std::to_string(10 + i));
    EXPECT_EQ(MachineId(), "525400aabb01");
    EXPECT_EQ(MachineId(), "525400aabb01");
    // The overflow itself is still reported, and no card is listed in the log.
    EXPECT_FALSE(FindAdapterAddress("525400aabb01"));
    VqLog::ReleaseInstance();
    const std::string log = testenv::ReadFile(m_dir.path() / "VqDebug.log");
    EXPECT_NE(log.find("GetAdaptersInfo() error: 111"), std::string::npos);
    EXPECT_EQ(log.find("adaptor #: "), std::string::npos);
}

}  // namespace
