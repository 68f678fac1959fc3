// The registry on Windows: values the client reads and writes, in a key of this test's own
// that it removes again.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::registry::KeyExists;
using platform::registry::ReadDword;
using platform::registry::ReadString;
using platform::registry::Root;
using platform::registry::WriteString;

// Each test gets three values in a key of its own under the current user: a DWORD, a string and
// the key's default value. The write test adds a subkey and a machine-wide copy.
class WindowsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD one = 1;
        // sizeof one is the four bytes of the DWORD. The string sizes below include the
        // terminating NUL, which REG_SZ data carries.
        ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), "ProxyEnable", REG_DWORD, &one, sizeof one),
                  ERROR_SUCCESS);
        const char server[] = "http=a:80;https=b:443";
        ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), "ProxyServer", REG_SZ, server, sizeof server),
                  ERROR_SUCCESS);
        const char text[] = "default text";
        // A null value name sets the key's unnamed default value, which the readers reach with an
        // empty name.
        ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), nullptr, REG_SZ, text, sizeof text),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Both roots are cleared because the write test also creates this path under the local
        // machine. The result is ignored, so a root that never got the key does no harm.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) ::RegDeleteTreeA(root, m_key.c_str());
    }

    // A fresh name for each fixture keeps tests, and runs side by side, from seeing each other's
    // values.
    const std::string m_key = "Software\\TembrixTest\\" + testenv::UniqueName("r");
};

TEST_F(WindowsRegistryTest, ReadsStringsNumbersAndTheDefaultValue) {
    EXPECT_EQ(ReadDword(Root::CurrentUser, m_key, "ProxyEnable"), 1u);
    EXPECT_EQ(ReadString(Root::CurrentUser, m_key, "ProxyServer"), "http=a:80;https=b:443");
    EXPECT_EQ(ReadString(Root::CurrentUser, m_key, ""), "default text");
    // A trailing backslash and the case of names do not matter.
    EXPECT_EQ(ReadDword(Root::CurrentUser, m_key + "\\", "PROXYENABLE"), 1u);
    // The wrong type, a missing value or key, another root: none.
    EXPECT_FALSE(ReadString(Root::CurrentUser, m_key, "ProxyEnable"));
    EXPECT_FALSE(ReadDword(Root::CurrentUser, m_key, "ProxyServer"));
    EXPECT_FALSE(ReadString(Root::CurrentUser, m_key, "Missing"));
    EXPECT_FALSE(ReadString(Root::CurrentUser, m_key + "\\Missing", "ProxyServer"));
    EXPECT_FALSE(ReadString(Root::LocalMachine, m_key, "ProxyServer"));
    EXPECT_FALSE(ReadString(Root::CurrentUser, "", "ProxyServer"));
}

TEST_F(WindowsRegistryTest, WrittenTextReadsBackAsTextAndKeepsTheRest) {
    const std::string sharing = m_key + "\\Desktop Sharing";
    // The last case is refused. After the loop the value therefore still holds the third case,
    // which the final check expects.
    const struct {
        const char* value;
        bool written;
    } cases[] = {{"ann", true}, {"dword:00000001", true}, {"  a \"quoted\" name ", true}, {"two\nlines", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(WriteString(Root::CurrentUser, sharing, "UserName", c.value), c.written);
        if (c.written) {
            // The lower-case name finds the value that was written as UserName.
            EXPECT_EQ(ReadString(Root::CurrentUser, sharing, "username"), c.value);
        }
    }
    EXPECT_EQ(ReadDword(Root::CurrentUser, m_key, "ProxyEnable"), 1u);
    EXPECT_TRUE(WriteString(Root::LocalMachine, sharing, "UserName", "machine"));
    EXPECT_EQ(ReadString(Root::LocalMachine, sharing, "UserName"), "machine");
    EXPECT_EQ(ReadString(Root::CurrentUser, sharing, "UserName"), "  a \"quoted\" name ");
}

TEST_F(WindowsRegistryTest, KeyExists) {
    EXPECT_TRUE(KeyExists(Root::CurrentUser, m_key));
    EXPECT_TRUE(KeyExists(Root::CurrentUser, m_key + "\\"));
    EXPECT_FALSE(KeyExists(Root::CurrentUser, m_key + "\\Missing"));
    // m_key is new for this test, so the machine-wide key written by the other test is not this
    // one.
    EXPECT_FALSE(KeyExists(Root::LocalMachine, m_key));
    EXPECT_FALSE(KeyExists(Root::CurrentUser, ""));
}

}  // namespace
