#include "platform/StartProgram.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;

// A program that records its name and arguments, one per line, into "<dir>/<tag>.out".
void WriteRecorder(const fs::path& dir, const std::string& name, const std::string& tag) {
    fs::create_directories(dir);
    const fs::path script = dir / name;
    testenv::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' " + tag + " \"$@\" > \"" + (dir / tag).string() +
                                   ".tmp\" && /bin/mv \"" + (dir / tag).string() + ".tmp\" \"" +
                                   (dir / tag).string() + ".out\"\n");
    ::chmod(script.c_str(), 0700);
}

std::string WaitForOutput(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testenv::ReadFile(file);
}

TEST(StartProgram, LooksInTheGivenFoldersBeforePathAndPassesArgumentsUntouched) {
    testenv::ScopedWorkDir dir;
    WriteRecorder(dir.path() / "first", "kx", "first");
    WriteRecorder(dir.path() / "onpath", "kx", "onpath");
    WriteRecorder(dir.path() / "onpath", "kxmsg", "kxmsg");
    testenv::ScopedEnv path("PATH", (dir.path() / "onpath").string() + ":/usr/bin:/bin");
    const std::vector<std::string> args = {"-S", "a b.kx", "say \"hi\"; rm -rf x", "$(id)"};
    const std::vector<fs::path> firstDirs = {dir.path() / "missing", dir.path() / "first"};

    ASSERT_EQ(platform::StartProgram("kx", args, firstDirs), 0);
    EXPECT_EQ(WaitForOutput(dir.path() / "first/first.out"), "first\n-S\na b.kx\nsay \"hi\"; rm -rf x\n$(id)\n");
    ASSERT_EQ(platform::StartProgram("kxmsg", {}, firstDirs), 0);
    EXPECT_EQ(WaitForOutput(dir.path() / "onpath/kxmsg.out"), "kxmsg\n");
    EXPECT_FALSE(fs::exists(dir.path() / "onpath/onpath.out"));
}

TEST(StartProgram, MissingProgramGivesTheSystemsTextForAMissingFile) {
    testenv::ScopedWorkDir dir;
    testenv::ScopedEnv path("PATH", (dir.path() / "empty").string());
    const std::vector<fs::path> firstDirs = {dir.path()};
    for (const char* program : {"kxdsshare", "./kxdsshare", ""}) {
        const int error = platform::StartProgram(program, {}, firstDirs);
        EXPECT_EQ(error, ENOENT) << program;
        EXPECT_EQ(platform::SystemErrorText(error), "No such file or directory");
    }
}

// Waits, with a bound, until the program has ended, and reaps it.
std::optional<int> WaitForEnd(platform::StartedProgram& program) {
    pollfd end {program.ExitFd(), POLLIN, 0};
    if (::poll(&end, 1, 10'000) != 1) return std::nullopt;
    return program.Reap();
}

TEST(StartProgram, AStartedProgramRunsInASessionOfItsOwnAndItsEndIsSeen) {
    testenv::ScopedWorkDir dir;
    const std::vector<std::string> args = {"-c", "cut -d' ' -f6 /proc/$$/stat > session; exit 3"};
    auto started = platform::StartWatchedProgram("/bin/sh", args);
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.program);
    ASSERT_GE(started.program->ExitFd(), 0);
    const pid_t pid = started.program->Pid();
    const auto status = WaitForEnd(*started.program);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
    EXPECT_EQ(testenv::ReadFile(dir.path() / "session"), std::to_string(pid) + "\n")
        << "a terminal's Ctrl+C or hang-up reaches the starter only";
    EXPECT_FALSE(started.program->Reap()) << "reaped once";
    EXPECT_NE(::getsid(0), pid);
}

}  // namespace
