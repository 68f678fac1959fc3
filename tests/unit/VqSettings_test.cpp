/*
 * Tests a settings store read from qix.ini in the working directory: one process-wide instance
 * made on demand, lookups in section Tembrix matched without regard to case, defaults when a key
 * or the file is missing, integer parsing, writes, and a device key sealed with sealkit. That key
 * is opened with a pass phrase from VQ_SEALKIT_PASSPHRASE or from a sealkit.key file only this
 * user may use. Each test runs in its own working directory with the pass phrase variable set
 * empty, and the fixture releases the logger and the store afterwards so the next test gets new
 * instances.
 */
#include "runtime/VqSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "sealkit/sealkit.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using testenv::FileAccess;
using testenv::ReadFile;
using testenv::ScopedEnv;
using testenv::WriteFile;

constexpr const char* kPass = "0123456789abcdefghijklmn";

class VqSettingsTest : public ::testing::Test {
protected:
    // The variable is set empty for each test, so a value in the outer environment never decides
    // where the pass phrase comes from.
    VqSettingsTest() : m_pass("VQ_SEALKIT_PASSPHRASE", "") {}
    ~VqSettingsTest() override {
        VqLog::ReleaseInstance();
        VqSettings::ReleaseInstance();
    }

    static VqSettings& Settings() { return *VqSettings::GetInstance(); }
    // The buffer is filled with '#' so a missing terminator would show; the returned count must
    // equal the length up to the first NUL, e.g. 9 for "Long" in a 10-byte buffer.
    static std::string Buf(std::string_view key, std::size_t size = 256) {
        std::vector<char> out(size, '#');
        const int n = Settings().GetSettingBuf(key, out);
        EXPECT_EQ(n, static_cast<int>(std::string(out.data()).size()));
        return out.data();
    }
    static std::string Seal(const std::string& plain, const char* pass = kPass) {
        std::vector<char> out(8192);
        EXPECT_GT(EncryptString(plain.c_str(), out.data(), static_cast<int>(out.size()), pass), 0);
        return out.data();
    }
    // The key file, which PassPhrase reads only when this user alone may use it.
    static void WriteKey(const std::string& content, FileAccess access = FileAccess::OwnerOnly) {
        ASSERT_TRUE(testenv::WriteFileWithAccess("sealkit.key", content, access));
    }
    static std::string DeviceKey(std::size_t size = 2048) {
        std::vector<char> out(size, '#');
        out.back() = '\0';
        EXPECT_EQ(Settings().GetDeviceKey(out), 1);
        return out.data();
    }

    testenv::ScopedWorkDir m_dir;
    ScopedEnv m_pass;  // tests choose where the pass phrase comes from
};

TEST_F(VqSettingsTest, OneStoreEvenWhenThreadsAskAtOnce) {
    VqSettings::ReleaseInstance();
    std::array<VqSettings*, 8> seen{};
    std::vector<std::thread> threads;
    // Each thread records the pointer it got; a set of size one proves all eight threads got the
    // same store.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = VqSettings::GetInstance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<VqSettings*>(seen.begin(), seen.end()).size(), 1u);
    ASSERT_NE(seen[0], nullptr);
    VqSettings::ReleaseInstance();
    // A later use makes a working store again.
    ASSERT_NE(VqSettings::GetInstance(), nullptr);
    EXPECT_EQ(Buf("BrokerIP"), "0");
}

TEST_F(VqSettingsTest, NoFileGivesDefaults) {
    EXPECT_EQ(Buf("BrokerIP"), "0");
    EXPECT_EQ(Settings().GetSettingString("DomainSID"), "0");
    EXPECT_EQ(Settings().GetSettingInt("LogLevel", 0), 0);
    EXPECT_EQ(Settings().GetSettingInt("LogLevel", -7), -7);
    EXPECT_EQ(Settings().GetUseHttp(), 0);
    std::array<char, 8> out{};
    // The default is copied when the key is absent, and the return is its length, 4 for "dflt".
    EXPECT_EQ(Settings().GetSetting("Missing", "dflt", out), 4);
    EXPECT_STREQ(out.data(), "dflt");
}

TEST_F(VqSettingsTest, ReadRulesOfTheStore) {
    // The section is written in lower case here and still counts, while BrokerIP under [Other] is
    // ignored.
    WriteFile("qix.ini", "[tembrix]\n"
                         "Empty=\n"
                         "Blank=\" \"\n"
                         "Long=" + std::string(300, 'L') + "\n"
                         "deviceSID=ABC\n"
                         "usehttp=1x\n"
                         "[Other]\nBrokerIP=elsewhere\n");
    // An empty value and one of a quoted blank both read as absent as strings, yet Buf gives ""
    // and GetSettingInt gives 0, not the default.
    EXPECT_EQ(Settings().GetSettingString("Empty"), std::nullopt);
    EXPECT_EQ(Settings().GetSettingString("Blank"), std::nullopt);
    EXPECT_EQ(Buf("Empty"), "");
    EXPECT_EQ(Settings().GetSettingInt("Empty", 5), 0);  // a present key does not take the default
    // 300 characters come back cut to 255.
    EXPECT_EQ(Settings().GetSettingString("Long"), std::string(255, 'L'));
    EXPECT_EQ(Buf("Long", 10), std::string(9, 'L'));
    std::array<char, 32> sid{};
    EXPECT_EQ(Settings().GetDeviceSID(sid), 3);
    EXPECT_STREQ(sid.data(), "ABC");
    EXPECT_EQ(Buf("DEVICESID"), "ABC");
    EXPECT_EQ(Settings().GetUseHttp(), 1);
    EXPECT_EQ(Buf("BrokerIP"), "0");  // only section "Tembrix" counts
}

TEST_F(VqSettingsTest, IntegerConversion) {
    // Quotes and leading blanks are skipped, out-of-range values clamp, and the 15-character limit
    // makes fifteen zeros read as 0 while thirteen zeros then "12" read as 12.
    const std::pair<const char*, int> cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"\" \t+42\"", 42},
        {"-17", -17},
        {"- 5", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"000000000000000123", 0},  // only 15 characters are read
        {"00000000000001234", 12},
    };
    for (const auto& [text, expected] : cases) {
        WriteFile("qix.ini", std::string("[Tembrix]\nLogLimit=") + text + "\n");
        EXPECT_EQ(Settings().GetSettingInt("LogLimit", 99), expected) << text;
    }
}

TEST_F(VqSettingsTest, WritesAreSeenByTheNextRead) {
    WriteFile("qix.ini", "; installation settings\n[Tembrix]\nUserSID=0\n");
    EXPECT_EQ(Settings().SetUserSID("S-42"), 0);
    EXPECT_EQ(Settings().SetUseHttp("1"), 0);
    // A value holding a line break returns 0 but, as the next check shows, adds no line to the
    // file.
    EXPECT_EQ(Settings().WriteSetting("Bad", "a\nInjected=1"), 0);
    // The leading comment stays, UserSID is replaced in place and usehttp is appended with the
    // case SetUseHttp writes.
    EXPECT_EQ(ReadFile("qix.ini"), "; installation settings\n[Tembrix]\nUserSID=S-42\nusehttp=1\n");
    EXPECT_EQ(Buf("UserSID"), "S-42");
    EXPECT_EQ(Settings().GetUseHttp(), 1);

    // A failed write is not reported.
    std::filesystem::remove("qix.ini");
    // A directory in the file's place makes the write fail, and the result is still 0.
    std::filesystem::create_directory("qix.ini");
    EXPECT_EQ(Settings().SetUserUID("x"), 0);
}

TEST_F(VqSettingsTest, DeviceKeyFromAPrivateKeyFile) {
    WriteFile("qix.ini", "[Tembrix]\nDeviceKey=" + Seal("the-device-key") + "\n");
    WriteKey(std::string(kPass) + "\n");
    EXPECT_EQ(DeviceKey(), "the-device-key");
    // A 5-byte buffer holds four characters and the terminator.
    EXPECT_EQ(DeviceKey(5), "the-");

    // Others could read it: refused, and the key comes out empty.
    WriteKey(std::string(kPass) + "\n", FileAccess::EveryoneReads);
    EXPECT_EQ(DeviceKey(), "");
    // A key file without a trailing newline is accepted too.
    WriteKey(kPass);
    EXPECT_EQ(DeviceKey(), "the-device-key");
}

TEST_F(VqSettingsTest, DeviceKeyPassPhraseSources) {
    const std::string sealed = Seal("k1");
    WriteFile("qix.ini", "[Tembrix]\nDeviceKey=" + sealed + "\n");
    // The environment comes first.
    WriteKey("zzzzzzzzzzzzzzzzzzzzzzzz");
    {
        const ScopedEnv env("VQ_SEALKIT_PASSPHRASE", kPass);
        EXPECT_EQ(DeviceKey(), "k1");
    }
    // The wrong pass phrase, one of the wrong length, or none: empty key.
    EXPECT_EQ(DeviceKey(), "");
    {
        const ScopedEnv env("VQ_SEALKIT_PASSPHRASE", std::string(kPass).substr(1));
        EXPECT_EQ(DeviceKey(), "");
    }
    std::filesystem::remove("sealkit.key");
    EXPECT_EQ(DeviceKey(), "");
    // A missing or malformed stored value.
    const ScopedEnv env("VQ_SEALKIT_PASSPHRASE", kPass);
    // Dropping the last 8 characters of the sealed value makes it fail to open.
    WriteFile("qix.ini", "[Tembrix]\nDeviceKey=" + sealed.substr(0, sealed.size() - 8) + "\n");
    EXPECT_EQ(DeviceKey(), "");
    std::filesystem::remove("qix.ini");
    EXPECT_EQ(DeviceKey(), "");
}

TEST_F(VqSettingsTest, NeverLogsTheDeviceKey) {
    const std::string sealed = Seal("plain-device-key");
    WriteFile("qix.ini", "[Tembrix]\nLogLevel=4\nDeviceKey=" + sealed + "\nOther=visible\n");
    WriteKey(kPass);
    // Releasing the logger makes the next one read LogLevel 4 from this file.
    VqLog::ReleaseInstance();  // the next logger reads LogLevel 4

    EXPECT_EQ(DeviceKey(), "plain-device-key");
    // The stored value comes back still sealed, found under the lower-case key name.
    EXPECT_EQ(Settings().GetSettingString("devicekey"), sealed);
    EXPECT_EQ(Settings().GetSettingString("Other"), "visible");
    WriteKey(kPass, FileAccess::EveryoneReads);
    EXPECT_EQ(DeviceKey(), "");
    VqLog::ReleaseInstance();

    const std::string log = ReadFile(VqLog::kDebugLogName);
    EXPECT_NE(log.find("GetSetting, Value = : visible"), std::string::npos) << log;
    EXPECT_NE(log.find("sealkit.key refused"), std::string::npos) << log;
    // No 12-character slice of the sealed text, nor the plain key, nor the pass phrase may reach
    // the log, though other values are logged.
    EXPECT_EQ(log.find(sealed.substr(4, 12)), std::string::npos) << log;
    EXPECT_EQ(log.find("plain-device-key"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPass), std::string::npos) << log;
}

}  // namespace
