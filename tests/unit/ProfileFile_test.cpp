// The file under a profile, on Linux and Windows: every change is seen, a write that cannot
// be made leaves nothing behind, and writers in several processes, or one killed mid-write,
// never lose a key or leave a partial file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "platform/Profile.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::Profile;
using testenv::ReadFile;
using testenv::WriteFile;

constexpr const char* kFile = "test.ini";

// Must match ValueOf in helpers/profile_writer.cpp.
std::string ExpectedValue(unsigned long i, std::size_t length) {
    std::string value = "v" + std::to_string(i) + "-";
    if (value.size() < length) value.append(length - value.size(), static_cast<char>('a' + i % 26));
    return value;
}

std::string Writer() { return std::string(VQ_TEST_BIN_DIR) + "/profile_writer"; }

class ProfileTest : public ::testing::Test {
protected:
    std::string Read(const char* section, const char* key) {
        std::string out(256, '#');
        Profile(kFile).ReadString(section, key, "DEF", out);
        return out.c_str();
    }
    testenv::ScopedWorkDir m_dir;
};

TEST_F(ProfileTest, KeptFileStillShowsEveryChange) {
    WriteFile(kFile, "[S]\nk=one\n");
    // A file is kept only once it has been left alone for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(Read("S", "k"), "one");
    EXPECT_EQ(Read("S", "k"), "one");
    // Rewritten in place, same size: its time stamps move.
    WriteFile(kFile, "[S]\nk=six\n");
    EXPECT_EQ(Read("S", "k"), "six");
    // Replaced as every writer of the settings does.
    ASSERT_TRUE(Profile(kFile).WriteString("S", "k", "two"));
    EXPECT_EQ(Read("S", "k"), "two");
    // Another folder's file of the same name.
    std::filesystem::create_directory("other");
    WriteFile("other/" + std::string(kFile), "[S]\nk=ten\n");
    std::filesystem::current_path("other");
    EXPECT_EQ(Read("S", "k"), "ten");
}

TEST_F(ProfileTest, AWriteThatCannotBeMadeLeavesNothingBehind) {
    ASSERT_TRUE(Profile(kFile).WriteString("S", "a", "1"));
    EXPECT_FALSE(std::filesystem::exists(std::string(kFile) + ".tmp"));
    EXPECT_FALSE(Profile("no/such/dir/test.ini").WriteString("S", "a", "1"));
    std::filesystem::create_directory("dir.ini");
    EXPECT_FALSE(Profile("dir.ini").WriteString("S", "a", "1"));
    EXPECT_TRUE(std::filesystem::is_directory("dir.ini"));
}

TEST_F(ProfileTest, ConcurrentWritersKeepEveryKey) {
    constexpr int kKeys = 120;
    const std::string path = (m_dir.path() / kFile).string();
    testenv::ChildProcess a({Writer(), path, "Tembrix", "a", std::to_string(kKeys), "40"});
    testenv::ChildProcess b({Writer(), path, "Tembrix", "b", std::to_string(kKeys), "40"});
    ASSERT_TRUE(a.Started() && b.Started());
    a.CloseStdin();
    b.CloseStdin();
    EXPECT_TRUE(a.ExitedCleanly());
    EXPECT_TRUE(b.ExitedCleanly());
    const std::string text = ReadFile(kFile);
    for (int i = 0; i < kKeys; ++i) {
        for (const char* prefix : {"a", "b"}) {
            const std::string key = prefix + std::to_string(i);
            EXPECT_EQ(Profile::Lookup(text, "Tembrix", key, 255).value, ExpectedValue(i, 40)) << key;
        }
    }
}

TEST_F(ProfileTest, KilledWriterNeverLeavesAPartialFile) {
    constexpr std::size_t kValueLength = 3000;  // long lines make a kill mid-write likely
    const std::string path = (m_dir.path() / kFile).string();
    std::mt19937 rng(std::random_device{}());
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(kFile);
        testenv::ChildProcess writer({Writer(), path, "Tembrix", "k", "0", std::to_string(kValueLength)});
        ASSERT_TRUE(writer.Started());
        const unsigned long target = 5 + rng() % 40;
        unsigned long done = 0;
        bool any = false;
        for (std::string line = writer.ReadLine(); !line.empty(); line = writer.ReadLine()) {
            done = std::stoul(line);
            any = true;
            if (done >= target) break;
        }
        ASSERT_TRUE(any);
        // Kill somewhere inside one of the next writes.
        volatile unsigned spin = rng() % 2'000'000;
        while (spin > 0) spin = spin - 1;
        writer.Kill();
        writer.Wait();

        // Every line is whole, and every write confirmed before the kill is there.
        const std::string text = ReadFile(kFile);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "[Tembrix]");
        std::set<unsigned long> seen;
        while (std::getline(lines, line)) {
            const std::size_t eq = line.find('=');
            ASSERT_NE(eq, std::string::npos) << line.substr(0, 40);
            ASSERT_EQ(line[0], 'k');
            const unsigned long i = std::stoul(line.substr(1, eq - 1));
            EXPECT_EQ(line.substr(eq + 1), ExpectedValue(i, kValueLength));
            seen.insert(i);
        }
        for (unsigned long i = 0; i <= done; ++i) EXPECT_TRUE(seen.count(i)) << i;
    }
}

}  // namespace
