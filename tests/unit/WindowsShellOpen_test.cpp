// The shell's "open" on Windows: ShellExecuteEx decides before it returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ShellOpen.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;

TEST(WindowsShellOpen, OpensTheTargetAsOneWholeName) {
    testenv::ScopedWorkDir dir;
    // A program's "open" runs it: the recorder says that it ran, and with no arguments. (No
    // "%" here: Wine expands variables in the name, which Windows does only when asked.)
    const fs::path target = dir.path() / "a b;c &d.exe";
    fs::copy_file(fs::path(VQ_TEST_BIN_DIR) / "argument_recorder.exe", target);
    ASSERT_EQ(platform::ShellOpen(target.string()), 0);
    const fs::path record = dir.path() / "a b;c &d.out";
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(testenv::ReadFile(record), "");
}

TEST(WindowsShellOpen, AMissingFileIsAnErrorAtOnce) {
    testenv::ScopedWorkDir dir;
    const std::string missing = (dir.path() / "missing.htm").string();
    EXPECT_EQ(platform::ShellOpen(missing), ENOENT);
    const auto watched = platform::ShellOpenWatched(missing);
    EXPECT_EQ(watched.error, ENOENT);
    EXPECT_FALSE(watched.program) << "nothing is left to follow";
}

}  // namespace
