// What a started program gets on Linux: a session of its own, a pidfd for its end, a wait
// status, and strerror's text for a failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/StartProgram.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Waits, with a bound, until the program's pidfd says it has ended, and reaps it.
std::optional<int> WaitForEnd(platform::StartedProgram& program) {
    pollfd end {program.ExitFd(), POLLIN, 0};
    if (::poll(&end, 1, 10'000) != 1) return std::nullopt;
    return program.Reap();
}

TEST(PosixStartProgram, AStartedProgramRunsInASessionOfItsOwnAndItsEndIsSeen) {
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
    EXPECT_EQ(started.program->ExitFd(), -1);
    EXPECT_NE(::getsid(0), pid);
}

TEST(PosixStartProgram, AMissingProgramReadsAsAMissingFile) {
    EXPECT_EQ(platform::SystemErrorText(ENOENT), "No such file or directory");
}

}  // namespace
