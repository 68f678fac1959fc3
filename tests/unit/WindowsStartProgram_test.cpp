// What a started program gives on Windows: no end descriptor but its exit code, and the
// system's own text for a failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/StartProgram.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

const std::string kRecorder = std::string(VQ_TEST_BIN_DIR) + "/argument_recorder.exe";

TEST(WindowsStartProgram, ReapGivesTheExitCode) {
    testenv::ScopedWorkDir dir;
    using platform::StandardStreams;
    const std::vector<std::string> args = {"a", "b"};
    auto started = platform::StartWatchedProgram(kRecorder, args, {},
                                                 {StandardStreams::kNull, StandardStreams::kNull, StandardStreams::kNull});
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.program);
    EXPECT_EQ(started.program->ExitFd(), -1);
    std::optional<int> code;
    for (int i = 0; i < 1000 && !(code = started.program->Reap()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(code, 2) << "the recorder exits with the number of its arguments";
}

TEST(WindowsStartProgram, WhatCannotFormACommandLineIsRefused) {
    EXPECT_EQ(platform::StartProgram("a\"b", {}), ENOENT);
    const std::vector<std::string> withNul = {std::string("a\0b", 3)};
    EXPECT_EQ(platform::StartProgram(kRecorder, withNul), EINVAL);
}

TEST(WindowsStartProgram, ErrorsReadAsTheSystemsText) {
    // Wine's words, or Windows' own.
    const std::string missing = platform::SystemErrorText(ENOENT);
    EXPECT_TRUE(missing == "File not found" || missing.starts_with("The system cannot find the file")) << missing;
    // A Windows error with no errno of its own keeps its text.
    const std::string noAssociation = platform::SystemErrorText(-static_cast<int>(ERROR_NO_ASSOCIATION));
    ASSERT_FALSE(noAssociation.empty());
    EXPECT_EQ(noAssociation.find("Unknown"), std::string::npos) << noAssociation;
    EXPECT_NE(noAssociation.back(), '.') << "no final period, as strerror's";
    // An errno that no Windows error stands for reads as the C runtime says it.
    EXPECT_EQ(platform::SystemErrorText(EPIPE), std::strerror(EPIPE));
}

}  // namespace
