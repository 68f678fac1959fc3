/*
 * Tests the registry emulation that reads per-root INI files (HKEY_CURRENT_USER.ini,
 * HKEY_LOCAL_MACHINE.ini) from the folder named by VQ_REGISTRY_DIR. Sections are key paths and
 * entries are named values; a "dword:" prefix in any letter case makes an eight-hex-digit number,
 * and any other value is text. Key paths and value names match regardless of case and trailing
 * backslash. The fixture writes a fresh folder for each test, and the last test shows the fallback
 * folder under HOME when the variable is empty.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::registry::KeyExists;
using platform::registry::ReadDword;
using platform::registry::ReadString;
using platform::registry::Root;
using platform::registry::WriteString;
using testenv::WriteFile;

constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";

class RegistryTest : public ::testing::Test {
protected:
    // m_regDir is built from m_dir's path, so m_dir must be declared first.
    RegistryTest() : m_regDir("VQ_REGISTRY_DIR", (m_dir.path() / "reg").string()) {
        std::filesystem::create_directory(m_dir.path() / "reg");
        WriteFile(m_dir.path() / "reg" / "HKEY_CURRENT_USER.ini",
                  "[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
                  "ProxyEnable=dword:00000001\n"
                  "ProxyServer=http=a:80;https=b:443\n"
                  "Big=DWORD:FFFFFFFF\n"
                  "Quoted=\"dword:00000002\"\n"
                  "Bad1=dword:\n"
                  "Bad2=dword:123456789\n"
                  "Bad3=dword:12g4\n"
                  "@=default text\n"
                  "[Software\\Empty\\]\n");
        WriteFile(m_dir.path() / "reg" / "HKEY_LOCAL_MACHINE.ini",
                  "[software\\microsoft\\windows\\currentversion\\run]\n"
                  "TembrixTray=C:\\Apps\\Conf\\ZeVozizu\\tray.exe -start\n");
    }
    testenv::ScopedWorkDir m_dir;
    testenv::ScopedEnv m_regDir;
};

TEST_F(RegistryTest, ReadsStringsAndNumbers) {
    EXPECT_EQ(ReadDword(Root::CurrentUser, kInternet, "ProxyEnable"), 1u);
    EXPECT_EQ(ReadDword(Root::CurrentUser, kInternet, "big"), 0xFFFFFFFFu);
    EXPECT_EQ(ReadString(Root::CurrentUser, kInternet, "ProxyServer"), "http=a:80;https=b:443");
    // The quotes are stripped, and the result is text rather than a number.
    EXPECT_EQ(ReadString(Root::CurrentUser, kInternet, "Quoted"), "dword:00000002");
    EXPECT_EQ(ReadString(Root::CurrentUser, kInternet, ""), "default text");
    // Path case and the trailing backslash do not matter, on either side.
    EXPECT_EQ(ReadDword(Root::CurrentUser, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        "PROXYENABLE"),
              1u);
    EXPECT_EQ(ReadString(Root::LocalMachine, kRun, "TembrixTray"), "C:\\Apps\\Conf\\ZeVozizu\\tray.exe -start");
}

TEST_F(RegistryTest, WrongTypeOrMalformedOrMissingIsNone) {
    // ProxyEnable is a dword, so asking for text gets nothing: type is checked, not converted.
    EXPECT_FALSE(ReadString(Root::CurrentUser, kInternet, "ProxyEnable"));
    for (const char* name : {"ProxyServer", "Quoted", "Bad1", "Bad2", "Bad3", "Missing"}) {
        EXPECT_FALSE(ReadDword(Root::CurrentUser, kInternet, name)) << name;
    }
    EXPECT_FALSE(ReadString(Root::CurrentUser, kRun, "TembrixTray"));  // other root
    EXPECT_FALSE(ReadString(Root::CurrentUser, "", "ProxyServer"));
}

TEST_F(RegistryTest, WrittenTextReadsBackAsTextAndKeepsTheRest) {
    constexpr const char* kSharing = "Software\\Quellmark\\Plovant\\Desktop Sharing";
    const struct {
        const char* value;
        bool written;
    } cases[] = {{"ann", true}, {"dword:00000001", true}, {"  a \"quoted\" name ", true}, {"two\nlines", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(WriteString(Root::CurrentUser, kSharing, "UserName", c.value), c.written);
        if (c.written) {
            EXPECT_EQ(ReadString(Root::CurrentUser, kSharing, "username"), c.value);
        }
    }
    // Rewriting a value in another section leaves the existing entries readable.
    EXPECT_EQ(ReadDword(Root::CurrentUser, kInternet, "ProxyEnable"), 1u);
    EXPECT_EQ(ReadString(Root::CurrentUser, kInternet, ""), "default text");

    // A registry folder that does not exist yet is made, private.
    testenv::ScopedEnv fresh("VQ_REGISTRY_DIR", (m_dir.path() / "new" / "reg").string());
    ASSERT_TRUE(WriteString(Root::CurrentUser, kSharing, "UserName", "ann"));
    EXPECT_EQ(ReadString(Root::CurrentUser, kSharing, "UserName"), "ann");
    // owner_all means the owner alone may read, write and enter the folder.
    EXPECT_EQ(std::filesystem::status(m_dir.path() / "new" / "reg").permissions(), std::filesystem::perms::owner_all);
}

TEST_F(RegistryTest, KeyExists) {
    EXPECT_TRUE(KeyExists(Root::CurrentUser, kInternet));
    EXPECT_TRUE(KeyExists(Root::CurrentUser, "software\\empty"));
    EXPECT_TRUE(KeyExists(Root::LocalMachine, kRun));
    EXPECT_FALSE(KeyExists(Root::LocalMachine, kInternet));
    // "Software" is only a prefix of existing section names, not a key of its own.
    EXPECT_FALSE(KeyExists(Root::CurrentUser, "Software"));
    EXPECT_FALSE(KeyExists(Root::CurrentUser, ""));
}

TEST_F(RegistryTest, DefaultFolderIsUnderHome) {
    // An empty VQ_REGISTRY_DIR counts as unset, so lookups fall back to the folder under HOME.
    const testenv::ScopedEnv noDir("VQ_REGISTRY_DIR", "");
    const testenv::ScopedEnv home("HOME", m_dir.path().string());
    EXPECT_FALSE(KeyExists(Root::LocalMachine, kRun));
    std::filesystem::create_directories(m_dir.path() / ".config/tembrix/registry");
    WriteFile(m_dir.path() / ".config/tembrix/registry/HKEY_LOCAL_MACHINE.ini", "[Software\\X]\nv=1\n");
    EXPECT_EQ(ReadString(Root::LocalMachine, "Software\\X\\", "v"), "1");
}

}  // namespace
