// A user's own folder made from a system-wide installation's defaults, and brought up to date
// when the installation changes, without losing what the user set.
#include "platform/InstallationFolder.h"

#include <gtest/gtest.h>

#include "platform/Profile.h"
#include "runtime/Flavor.h"
#include "tests/unit/ChildProcess.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

namespace fs = std::filesystem;
using testenv::ReadFile;
using testenv::WriteFile;

// Holds a comment line and a second section, so upgrades can be checked for keeping comments and
// merging sections.
constexpr char kDefaults[] =
    "[Tembrix]\n; the broker\nBrokerIP=127.0.0.1\nBrokerPort=8080\nNetTimeout=60\n[Other]\nColour=blue\n";

std::string Setting(const fs::path& file, const char* section, const char* key) {
    // "(missing)" tells an absent key apart from an empty value; 256 is the read buffer size.
    return platform::Profile(file).Find(section, key, 256).value.value_or("(missing)");
}

class InstallationFolderTest : public ::testing::Test {
protected:
    // Builds an installation with version mark 1.0.0, settings, a report page, and files nested
    // one and two folders deep.
    void SetUp() override {
        fs::create_directories(m_install / "vclient" / "img");
        fs::create_directories(m_install / "doc");
        Install("1.0.0", kDefaults, "report v1");
        WriteFile(m_install / "vclient" / "img" / "logo.svg", "<svg/>");
        WriteFile(m_install / "doc" / "help.html", "help");
    }
    void Install(const std::string& version, const std::string& settings, const std::string& page) {
        // A changed version in this mark is what the next Prepare treats as an upgrade.
        WriteFile(m_install / platform::kSharedMark, version + "\n");
        WriteFile(m_install / "qix.ini", settings);
        WriteFile(m_install / "vclient" / "index.html", page);
    }
    // An empty result means success; otherwise it is the error text.
    std::string Prepare() { return platform::PrepareUserFolder(m_install, m_user); }

    testenv::ScopedWorkDir m_work;
    fs::path m_install = m_work.path() / "opt";
    fs::path m_user = m_work.path() / "home" / "share" / "tembrix";
};

// The first start copies the whole tree, nested files included, and leaves no group or others
// permissions on the folder or its settings.
TEST_F(InstallationFolderTest, FirstStartCopiesTheDefaultsIntoAPrivateFolder) {
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(ReadFile(m_user / "qix.ini"), kDefaults);
    EXPECT_EQ(ReadFile(m_user / "vclient" / "index.html"), "report v1");
    EXPECT_EQ(ReadFile(m_user / "vclient" / "img" / "logo.svg"), "<svg/>");
    EXPECT_EQ(ReadFile(m_user / "doc" / "help.html"), "help");
    const auto others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(m_user).permissions() & others, fs::perms::none);
    EXPECT_EQ(fs::status(m_user / "qix.ini").permissions() & others, fs::perms::none);
}

TEST_F(InstallationFolderTest, UpgradeAddsNewKeysKeepsTheUsersAndRefreshesThePages) {
    ASSERT_EQ(Prepare(), "");
    platform::Profile user(m_user / "qix.ini");
    // These user changes must survive the upgrade below: a changed default and a key the defaults
    // lack.
    ASSERT_TRUE(user.WriteString("Tembrix", "BrokerIP", "broker.example.org"));
    ASSERT_TRUE(user.WriteString("Tembrix", "UserSID", "1234"));
    WriteFile(m_user / "vclient" / "mine.html", "mine");

    // The new defaults repeat [Tembrix] to add ReportPort and add a section with a quoted value.
    Install("1.1.0", std::string(kDefaults) + "[Tembrix]\nReportPort=8719\n" + "[New]\nQuoted=\" a b \"\n", "report v2");
    ASSERT_EQ(Prepare(), "");

    const fs::path settings = m_user / "qix.ini";
    EXPECT_EQ(Setting(settings, "Tembrix", "BrokerIP"), "broker.example.org");
    EXPECT_EQ(Setting(settings, "Tembrix", "UserSID"), "1234");
    EXPECT_EQ(Setting(settings, "Tembrix", "ReportPort"), "8719");
    // The value is read back without its quotes, keeping the inner spaces.
    EXPECT_EQ(Setting(settings, "New", "Quoted"), " a b ");
    EXPECT_NE(ReadFile(settings).find("; the broker"), std::string::npos);
    // Pages are replaced by the new version's, while the user's own extra file stays.
    EXPECT_EQ(ReadFile(m_user / "vclient" / "index.html"), "report v2");
    EXPECT_EQ(ReadFile(m_user / "vclient" / "mine.html"), "mine");
}

// With an unchanged version, edited files are left as they are; only files or folders the user
// deleted are copied again.
TEST_F(InstallationFolderTest, SameVersionLeavesTheFolderAloneButRestoresWhatIsMissing) {
    ASSERT_EQ(Prepare(), "");
    WriteFile(m_user / "qix.ini", "[Tembrix]\nBrokerIP=mine\n");
    WriteFile(m_user / "vclient" / "index.html", "edited");
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(ReadFile(m_user / "qix.ini"), "[Tembrix]\nBrokerIP=mine\n");
    EXPECT_EQ(ReadFile(m_user / "vclient" / "index.html"), "edited");

    fs::remove(m_user / "qix.ini");
    fs::remove_all(m_user / "doc");
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(ReadFile(m_user / "qix.ini"), kDefaults);
    EXPECT_EQ(ReadFile(m_user / "doc" / "help.html"), "help");
}

// Missing defaults give an error naming qix.ini, and a plain file where the user folder belongs
// gives a non-empty error.
TEST_F(InstallationFolderTest, BrokenDefaultsOrAFolderInTheWayAreReported) {
    fs::remove(m_install / "qix.ini");
    const std::string missing = Prepare();
    EXPECT_NE(missing.find("qix.ini"), std::string::npos) << missing;

    WriteFile(m_install / "qix.ini", kDefaults);
    const fs::path blocked = m_work.path() / "blocked";
    WriteFile(blocked, "a file where the folder belongs");
    EXPECT_NE(platform::PrepareUserFolder(m_install, blocked), "");
}

// The programs' start: a marked installation sends them to the user's folder; otherwise the
// current folder with its settings, or the program's own, is the installation folder.
class EnterFolderTest : public InstallationFolderTest {
protected:
    // Runs a copy of the helper placed in the installation folder, from the current folder.
    std::string Run() {
        const fs::path helper = m_install / "working_folder";
        // Copying the helper into the installation makes that its own folder; it runs from the
        // current test folder and prints the folder it chose.
        fs::copy_file(fs::path(VQ_TEST_BIN_DIR) / "working_folder", helper, fs::copy_options::overwrite_existing);
        testenv::ChildProcess child({helper.string()});
        return child.ReadLine();
    }
};

TEST_F(EnterFolderTest, MarkedInstallationWorksInTheUsersFolder) {
    struct Case {
        const char* xdg;  // XDG_DATA_HOME, relative to the test folder unless absolute
        const char* expected;
    };
    // An absolute XDG_DATA_HOME gives XDG_DATA_HOME/tembrix; a relative one is ignored in favour
    // of HOME/.local/share/tembrix.
    for (const Case& c : {Case{"xdg", "xdg/tembrix"}, Case{"relative/ignored", "home/.local/share/tembrix"}}) {
        SCOPED_TRACE(c.xdg);
        testenv::ScopedEnv home("HOME", (m_work.path() / "home").string());
        // Only the relative case starts with 'r' and is passed as written; the other is made
        // absolute under the test folder.
        testenv::ScopedEnv xdg("XDG_DATA_HOME", c.xdg[0] == 'r' ? c.xdg : (m_work.path() / c.xdg).string());
        WriteFile("qix.ini", "[Tembrix]\n");  // the current folder's settings do not count
        const fs::path expected = m_work.path() / c.expected;
        EXPECT_EQ(Run(), expected.string());
        EXPECT_EQ(ReadFile(expected / "qix.ini"), kDefaults);
    }
}

// Without the mark, the helper uses its own folder when the current folder has no settings, and
// the current folder once it has them.
TEST_F(EnterFolderTest, UnmarkedInstallationKeepsTheFolderHoldingTheSettings) {
    fs::remove(m_install / platform::kSharedMark);
    fs::remove("qix.ini");
    EXPECT_EQ(Run(), m_install.string());
    WriteFile("qix.ini", "[Tembrix]\n");
    EXPECT_EQ(Run(), m_work.path().string());
}

TEST_F(EnterFolderTest, NoHomeIsSaid) {
    testenv::ScopedEnv home("HOME", "");
    testenv::ScopedEnv xdg("XDG_DATA_HOME", "");
    // Empty HOME and XDG_DATA_HOME make the helper print a line starting with "error: "; rfind at
    // position 0 is a starts-with check.
    EXPECT_EQ(Run().rfind("error: ", 0), 0u);
}

}  // namespace
