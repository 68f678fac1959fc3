/*
 * Checks three things. ShellOpen starts the xdg-open found on PATH with the target as a single
 * argument and no shell in between. LaunchHelp turns a Windows-style help file and page into a
 * page path under the working folder. With no opener on PATH, ShellOpen returns ENOENT. The fake
 * xdg-open writes its argument count and arguments to a .tmp file and then renames it to .out, so
 * a reader never sees a half-written file.
 */
#include "platform/ShellOpen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/VqPeerModule.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Waits for the stand-in opener to finish writing what it was given.
std::string WaitForFile(const std::filesystem::path& path) {
    // Polls at most 1000 times, 10 ms apart (about ten seconds), because the opener runs in
    // another process; the file is read either way.
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testenv::ReadFile(path);
}

// A folder on PATH holding an "xdg-open" that records its arguments, one per line.
class FakeOpener {
public:
    explicit FakeOpener(const std::filesystem::path& dir)
        : m_bin(dir / "bin"), m_path("PATH", m_bin.string()) {
        std::filesystem::create_directories(m_bin);
        const std::filesystem::path script = m_bin / "xdg-open";
        testenv::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.out\"\n");
        ::chmod(script.c_str(), 0700);
    }
    std::string Arguments() const { return WaitForFile(m_bin / "xdg-open.out"); }

private:
    std::filesystem::path m_bin;
    testenv::ScopedEnv m_path;
};

TEST(ShellOpen, PassesTheTargetAsOneArgumentWithoutAShell) {
    testenv::ScopedWorkDir dir;
    FakeOpener opener(dir.path());
    // Spaces, ';', $(...) and backticks would split the target or run commands if a shell saw
    // them. The leading "1" in the output shows that exactly one argument arrived.
    const std::string target = "a b;touch pwned $(id) `id`.htm";
    ASSERT_EQ(platform::ShellOpen(target), 0);
    EXPECT_EQ(opener.Arguments(), "1\n" + target + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ShellOpen, LaunchHelpOpensThePageInTheHelpFolder) {
    testenv::ScopedWorkDir dir;
    FakeOpener opener(dir.path());
    VqPeerModule::LaunchHelp("..\\doc\\troubleshoot.chm", "proxy.htm");
    // Traced: "..\doc\troubleshoot.chm" with "proxy.htm" gives doc/troubleshoot/proxy.htm under
    // the working folder.
    EXPECT_EQ(opener.Arguments(), "1\n" + (dir.path() / "doc/troubleshoot/proxy.htm").string() + "\n");
}

TEST(ShellOpen, MissingOpenerDoesNothing) {
    testenv::ScopedWorkDir dir;
    std::filesystem::create_directories("empty");
    testenv::ScopedEnv path("PATH", (dir.path() / "empty").string());
    EXPECT_EQ(platform::ShellOpen("/tmp/page.htm"), ENOENT);
    // LaunchHelp must return normally even though no opener can be found.
    VqPeerModule::LaunchHelp("help.chm", "page.htm");
}

}  // namespace
