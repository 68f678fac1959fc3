/*
 * A gtest base fixture for VqDevice tests. Its constructor points three environment variables into
 * the test's work folder: the adapter list, the registry and the pass phrase. It then adds one
 * Ethernet card and creates the registry folder. The helpers rewrite the settings file, add more
 * adapters, call LoadConfiguration and read slot lists and the debug log. Each setting change
 * releases the VqLog instance, as the destructor does, so a later test does not keep a log opened
 * on this test's folder.
 */
#pragma once

// Each device test gets its own folder, settings file, pass phrase, and (for the Linux
// stand-ins) a fake adapter list with one card and a registry folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "tests/unit/TestEnv.h"

namespace devicetest {

using testenv::ReadFile;
using testenv::ScopedEnv;
using testenv::ScopedWorkDir;
using testenv::WriteFile;

// The pass phrase put in VQ_SEALKIT_PASSPHRASE for every device test.
inline constexpr char kPassPhrase[] = "abcdefghijklmnopqrstuvwx";

class DeviceTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_dir exists before its path is used here.
    DeviceTest()
        : m_net("VQ_SYSFS_NET", (m_dir.path() / "net").string()),
          m_registry("VQ_REGISTRY_DIR", (m_dir.path() / "registry").string()),
          m_pass("VQ_SEALKIT_PASSPHRASE", kPassPhrase) {
        // Type defaults to "1"; tests can add further cards with other types.
        AddAdapter("eth0", "52:54:00:12:34:56");
        std::filesystem::create_directories(m_dir.path() / "registry");
    }
    ~DeviceTest() override { VqLog::ReleaseInstance(); }

    void Settings(const std::string& lines) {
        // Puts the lines under the [Tembrix] section the device settings are read from.
        WriteFile(m_dir.path() / "qix.ini", "[Tembrix]\n" + lines);
        VqLog::ReleaseInstance();
    }
    void AddAdapter(const std::string& name, const std::string& address, const std::string& type = "1") {
        const auto d = m_dir.path() / "net" / name;
        std::filesystem::create_directories(d);
        WriteFile(d / "address", address + "\n");
        WriteFile(d / "type", type + "\n");
    }
    // EXPECT rather than ASSERT, so the device comes back for further checks even when the load
    // code differs.
    std::unique_ptr<VqDevice> Load(int expected = 0) {
        auto device = std::make_unique<VqDevice>();
        EXPECT_EQ(device->LoadConfiguration(), expected);
        return device;
    }
    static std::vector<std::string> List(const char* const* slots) {
        std::vector<std::string> out;
        // Stops at the first null slot, or after kListSlots entries when none is null.
        for (std::size_t i = 0; i < VqDevice::kListSlots && slots[i]; ++i) out.emplace_back(slots[i]);
        return out;
    }
    std::string DebugLog() const { return ReadFile(m_dir.path() / "VqDebug.log"); }

    ScopedWorkDir m_dir;
    ScopedEnv m_net;
    ScopedEnv m_registry;
    ScopedEnv m_pass;
};

}  // namespace devicetest
