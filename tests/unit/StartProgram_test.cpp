#include "platform/StartProgram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;

// The helper that records its arguments, by whatever name the system gives programs.
fs::path Recorder() {
    for (const auto& entry : fs::directory_iterator(VQ_TEST_BIN_DIR)) {
        if (entry.path().stem() == "argument_recorder") return entry.path();
    }
    return {};
}

// What a program wrote, once it is there; read as text, so line ends are "\n" on both systems.
std::string WaitForOutput(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits, with a bound, until the program has ended, and reaps it.
std::optional<int> WaitForEnd(platform::StartedProgram& program) {
    for (int i = 0; i < 1000; ++i) {
        if (auto status = program.Reap()) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TEST(StartProgram, LooksInTheGivenFoldersFirstAndPassesArgumentsUntouched) {
    testenv::ScopedWorkDir dir;
    const fs::path recorder = Recorder();
    ASSERT_FALSE(recorder.empty());
    const std::string suffix = recorder.extension().string();
    fs::create_directories(dir.path() / "first");
    fs::create_directories(dir.path() / "onpath");
    fs::copy_file(recorder, dir.path() / "first" / ("kx" + suffix));
    fs::copy_file(recorder, dir.path() / "onpath" / ("kxmsg" + suffix));
    // No program: had the search found this one, the start would have failed.
    testenv::WriteFile(dir.path() / "onpath" / ("kx" + suffix), "not a program\n");
    testenv::ScopedEnv path("PATH", (dir.path() / "onpath").string());
    // Each must reach the program as one argument, as it is: blanks, quotes, backslashes
    // (also before a quote and at the end), shell and command-interpreter syntax, nothing.
    const std::vector<std::string> args = {"-S",       "a b.kx", "say \"hi\"; rm -rf x", "$(id)",  "",
                                           "C:\\dir\\", "a\\\\\"b c", "\\\"", "%PATH% & ver | x", "tab\tand blank "};
    const std::vector<fs::path> firstDirs = {dir.path() / "missing", dir.path() / "first"};

    ASSERT_EQ(platform::StartProgram("kx", args, firstDirs), 0);
    EXPECT_EQ(WaitForOutput(dir.path() / "kx.out"), Lines(args));
    ASSERT_EQ(platform::StartProgram("kxmsg", {}, firstDirs), 0);
    EXPECT_EQ(WaitForOutput(dir.path() / "kxmsg.out"), "");
}

TEST(StartProgram, AMissingProgramIsENOENT) {
    testenv::ScopedWorkDir dir;
    testenv::ScopedEnv path("PATH", (dir.path() / "empty").string());
    const std::vector<fs::path> firstDirs = {dir.path()};
    for (const char* program : {"kxdsshare", "./kxdsshare", ""}) {
        EXPECT_EQ(platform::StartProgram(program, {}, firstDirs), ENOENT) << program;
        const auto started = platform::StartWatchedProgram(program, {}, firstDirs);
        EXPECT_EQ(started.error, ENOENT) << program;
        EXPECT_FALSE(started.program);
    }
}

TEST(StartProgram, StreamsGoWhereTheyAreSentAndTheEndIsSeenOnce) {
    testenv::ScopedWorkDir dir;
    std::FILE* out = std::fopen("streams.out", "wb");
    ASSERT_NE(out, nullptr);
    const std::vector<std::string> args = {"one", "two words"};
    using platform::StandardStreams;
    auto started = platform::StartWatchedProgram(Recorder().string(), args, {},
                                                 {StandardStreams::kNull, fileno(out), StandardStreams::kNull});
    std::fclose(out);
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.program);
    EXPECT_GT(started.program->Pid(), 0);
    EXPECT_TRUE(WaitForEnd(*started.program));
    EXPECT_EQ(WaitForOutput(dir.path() / "streams.out"), Lines(args));
    EXPECT_FALSE(started.program->Reap()) << "reaped once";
    EXPECT_EQ(started.program->Pid(), -1);
}

}  // namespace
