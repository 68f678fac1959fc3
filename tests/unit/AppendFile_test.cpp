// Appending lines that several writers share and one of them may rotate.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/AppendFile.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

using platform::AppendFile;

// The unit tests link the whole runtime, which asks which plug-in it serves.
VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// Gives the line and its '\n' to a single Write as three parts, so a line is never written in
// pieces by separate calls.
bool Append(AppendFile& file, std::string_view a, std::string_view b) {
    const std::string_view parts[] = {a, b, "\n"};
    return file.Write(parts);
}

// Two threads, each with its own handle on the same name, write 2000 lines of 101 equal bytes. Any
// interleaving inside a Write would show as a mixed line or a wrong count of 4000.
TEST(AppendFile, WritersOnTheSameFileNeverSplitALine) {
    testenv::ScopedWorkDir dir;
    constexpr int kLines = 2000;
    std::vector<std::thread> writers;
    for (char mark : {'a', 'b'}) {
        writers.emplace_back([mark] {
            auto file = AppendFile::Open("shared.log");
            // A failed ASSERT here returns only from the thread's lambda; the join still happens.
            ASSERT_TRUE(file);
            const std::string body(100, mark);
            for (int i = 0; i < kLines; ++i) ASSERT_TRUE(Append(*file, body, std::string(1, mark)));
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream lines(testenv::ReadFile("shared.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_TRUE(line == std::string(101, 'a') || line == std::string(101, 'b')) << line;
    EXPECT_EQ(count, 2 * kLines);
}

TEST(AppendFile, ARotationShowsByTheNameAndTheOpenFileKeepsGoing) {
    testenv::ScopedWorkDir dir;
    auto file = AppendFile::Open("app.log");
    ASSERT_TRUE(file);
    // "one" plus '\n' makes the 4 bytes LookUp reports below.
    ASSERT_TRUE(Append(*file, "one", ""));
    auto named = AppendFile::LookUp("app.log");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->identity, file->Id());
    EXPECT_EQ(named->size, 4u);

    testenv::WriteFile("app.bak", "old");
    // The rename overwrites the existing app.bak, so its "old" content is gone from the read
    // below.
    ASSERT_EQ(platform::RenameFile("app.log", "app.bak"), 0);  // replaces the old backup
    EXPECT_FALSE(AppendFile::LookUp("app.log"));
    // The open handle follows the file to its new name rather than recreating app.log.
    ASSERT_TRUE(Append(*file, "two", ""));  // lands in the renamed file
    EXPECT_EQ(testenv::ReadFile("app.bak"), "one\ntwo\n");

    auto fresh = AppendFile::Open("app.log");
    ASSERT_TRUE(fresh);
    // Opening the name again creates a new file with its own identity.
    EXPECT_NE(fresh->Id(), file->Id());
    EXPECT_EQ(AppendFile::LookUp("app.log")->identity, fresh->Id());
}

TEST(AppendFile, TruncateEmptiesAndRemoveAndRenameReportWhatHappened) {
    testenv::ScopedWorkDir dir;
    testenv::WriteFile("x.log", "content");
    AppendFile::Truncate("x.log");
    EXPECT_EQ(AppendFile::LookUp("x.log")->size, 0u);
    platform::RemoveFile("x.log");
    EXPECT_FALSE(AppendFile::LookUp("x.log"));
    // x.log no longer exists, so the rename must fail with a nonzero error that has a readable
    // text.
    const int error = platform::RenameFile("x.log", "y.log");
    EXPECT_NE(error, 0);
    EXPECT_FALSE(platform::FileErrorText(error).empty());
}

}  // namespace
