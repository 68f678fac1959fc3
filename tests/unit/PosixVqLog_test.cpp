// The debug log where Linux differs from Windows: the reason a rotation fails, and a log file
// renamed or deleted while it is in use.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "VqLogFixture.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

class PosixVqLogTest : public VqLogTest {};

TEST_F(PosixVqLogTest, RotationThatCannotMoveTheFileReportsAndGoesOn) {
    const std::string oversize(kMegabyte + 1, 'a');
    const std::string reason = std::strerror(EISDIR);
    const std::string errorLines = "Could not move file!(ErrCode: VqDebug.log)\r\n"
                                   "Error code = " + std::to_string(EISDIR) + "(ErrCode: Unknown)\r\n"
                                   "Error string = " + reason + "(ErrCode: Unknown)\r\n";
    // A backup that cannot be deleted or replaced: a directory with something in it.
    VqLog* log = Fresh("LogLevel=4\nLogLimit=1\n");
    fs::create_directories(fs::path(VqLog::kBackupLogName) / "keep");

    testenv::WriteFile(VqLog::kDebugLogName, oversize);
    ASSERT_TRUE(log->Log("goes on", 1));
    EXPECT_EQ(testenv::ReadFile(VqLog::kErrorLogName), errorLines);
    std::string content = testenv::ReadFile(VqLog::kDebugLogName);
    ASSERT_TRUE(content.starts_with(oversize));
    // The diagnostic build copies the entries in, once each, and does not rotate again for them.
    EXPECT_EQ(ParseMessages(content.substr(oversize.size())),
              (Messages{"Could not move file!: VqDebug.log", "Error code = " + std::to_string(EISDIR) + ": Unknown",
                        "Error string = " + reason + ": Unknown", "goes on"}));

    // The shared-desktop build makes no copy.
    fs::remove(VqLog::kErrorLogName);
    testenv::WriteFile(VqLog::kDebugLogName, oversize);
    testenv::ChildProcess writer({Helper("vqlog_writer"), "once", "goes on"});
    EXPECT_TRUE(writer.ExitedCleanly());
    EXPECT_EQ(testenv::ReadFile(VqLog::kErrorLogName), errorLines);
    content = testenv::ReadFile(VqLog::kDebugLogName);
    ASSERT_TRUE(content.starts_with(oversize));
    EXPECT_EQ(ParseMessages(content.substr(oversize.size())), Messages{"goes on"});
}


TEST_F(PosixVqLogTest, WritesWhereTheNameIsNowNotToTheFileOpenedBefore) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::map<std::string, Messages> expected;  // paths relative to the case's folder
    };
    const Case cases[] = {
        {"deleted", [] { fs::remove(VqLog::kDebugLogName); }, {{"VqDebug.log", {"second"}}}},
        {"moved by another program", [] { fs::rename(VqLog::kDebugLogName, "moved.log"); },
         {{"moved.log", {"first", "first"}}, {"VqDebug.log", {"second"}}}},
        {"current directory changed",
         [] {
             fs::create_directory("sub");
             fs::current_path("sub");
         },
         {{"VqDebug.log", {"first", "first"}}, {"sub/VqDebug.log", {"second"}}}},
    };
    VqLog* log = Fresh("LogLevel=1\n");
    for (const Case& c : cases) {
        const fs::path folder = m_dir.path() / (std::string("case-") + std::to_string(&c - cases));
        fs::create_directory(folder);
        fs::current_path(folder);
        // Two lines: from the second on, the logger trusts what it last saw of the name.
        ASSERT_TRUE(log->Log("first", 1));
        ASSERT_TRUE(log->Log("first", 1));
        c.change();
        // A change made by another program is seen at the first line of the next second.
        for (const std::time_t changed = std::time(nullptr); std::time(nullptr) == changed;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(log->Log("second", 1));
        for (const auto& [file, messages] : c.expected) {
            EXPECT_EQ(MessagesOf(folder / file), messages) << c.what << ": " << file;
        }
        fs::current_path(m_dir.path());
    }
}

}  // namespace
