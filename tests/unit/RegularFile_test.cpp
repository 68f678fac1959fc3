// Files read for sending elsewhere, and files written whole for their owner.
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/CurrentProcess.h"
#include "platform/PrivateFile.h"
#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using platform::RegularFile;

TEST(RegularFile, LooksTellWhatIsThereAndOnlyARegularFileOpens) {
    testenv::ScopedWorkDir dir;
    // 3000 bytes, so reading with a 1024-byte buffer takes 1024 + 1024 + 952.
    testenv::WriteFile("data.bin", std::string(3000, 'x'));
    std::filesystem::create_directory("folder");

    const auto file = RegularFile::LookAt("data.bin");
    EXPECT_EQ(file.kind, RegularFile::Kind::Regular);
    EXPECT_EQ(file.size, 3000u);
    // modified is in seconds since the epoch, the same scale as time(nullptr), with 120 seconds of
    // slack.
    EXPECT_LE(std::abs(file.modified - static_cast<std::int64_t>(std::time(nullptr))), 120);
    EXPECT_EQ(RegularFile::LookAt("folder").kind, RegularFile::Kind::Other);
    EXPECT_EQ(RegularFile::LookAt("missing").kind, RegularFile::Kind::Missing);

    const std::pair<const char*, RegularFile::Kind> cases[] = {
        {"data.bin", RegularFile::Kind::Regular}, {"folder", RegularFile::Kind::Other}, {"missing", RegularFile::Kind::Missing}};
    for (const auto& [name, kind] : cases) {
        // Open reports the kind it found through this out-argument, even when it opens nothing.
        RegularFile::Kind found{};
        const auto opened = RegularFile::Open(name, &found);
        EXPECT_EQ(found, kind) << name;
        EXPECT_EQ(opened.has_value(), kind == RegularFile::Kind::Regular) << name;
    }

    auto opened = RegularFile::Open("data.bin");
    ASSERT_TRUE(opened);
    char buffer[1024];
    std::size_t total = 0;
    // Reads until Read returns zero or less, adding up each positive count.
    for (long n; (n = opened->Read(buffer)) > 0;) total += static_cast<std::size_t>(n);
    EXPECT_EQ(total, 3000u);
}

TEST(PrivateFile, ReplacesTheWholeTextAndNamesTheFileOnFailure) {
    testenv::ScopedWorkDir dir;
    std::string error;
    ASSERT_TRUE(platform::WritePrivateFile("address", "first\n", error)) << error;
    ASSERT_TRUE(platform::WritePrivateFile("address", "second\n", error)) << error;
    EXPECT_EQ(testenv::ReadFile("address"), "second\n");
    // Nothing of the writing is left beside it.
    int entries = 0;
    // Counts every entry in the work folder after both writes.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++entries;
    EXPECT_EQ(entries, 2);  // the file and the runtime folder

    // The missing parent folder makes the write fail. The error text must name the file but not
    // include what was to be written.
    EXPECT_FALSE(platform::WritePrivateFile("no-such-folder/address", "secret-text", error));
    EXPECT_NE(error.find("address"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret-text"), std::string::npos) << error;
}

TEST(CurrentProcess, NamesItsIdAndItsProgram) {
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<std::uint32_t>(testenv::ProcessId()));
    const auto self = platform::CurrentProgramFile();
    ASSERT_TRUE(self);
    EXPECT_TRUE(std::filesystem::exists(*self));
    // The program file is the running test binary, so its name contains the test's name.
    EXPECT_NE(self->filename().string().find("RegularFile_test"), std::string::npos) << self->string();
}

}  // namespace
