#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

const std::string kModuleDir = VQ_TEST_MODULE_DIR;

TEST(DynamicLibrary, WindowsNamesBecomeSharedObjects) {
    const std::pair<const char*, const char*> cases[] = {
        {"VqLoginModule.dll", "VqLoginModule.so"}, {"VqKxModule.DLL", "VqKxModule.so"},
        {"libc.so.6", "libc.so.6"},                {"a.dll.txt", "a.dll.txt"},
        {".dll", ".dll"},                          {"dir/x.dll", "dir/x.so"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::DynamicLibrary::PlatformName(in), out) << in;
}

TEST(DynamicLibrary, BareNameIsFoundInTheInstallationFolderFirst) {
    testenv::ScopedWorkDir dir;
    std::filesystem::copy_file(kModuleDir + "/VqTestDsModule.so", dir.path() / "LocalModule.so");
    // The copy's library path points into the build tree; its crypto library, which an
    // installation keeps beside it, is loaded first.
    platform::DynamicLibrary sealkit;
    ASSERT_TRUE(sealkit.Open((std::filesystem::path(VQ_SEALKIT_TOOL).parent_path() / "libsealkit.so").string()))
        << sealkit.Error();
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.Open("LocalModule.dll")) << library.Error();
    EXPECT_NE(library.Symbol("ConstructVqModule"), nullptr);
    EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);
    EXPECT_NE(library.Error().find("NoSuchExport"), std::string::npos) << library.Error();

    // Moving hands the handle over; the source is closed.
    platform::DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(library.Symbol("ConstructVqModule"), nullptr);
}

TEST(DynamicLibrary, BareNameFallsBackToTheSystemSearch) {
    testenv::ScopedWorkDir dir;
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.Open("libm.so.6")) << library.Error();
    EXPECT_NE(library.Symbol("cos"), nullptr);
}

TEST(DynamicLibrary, FailuresCarryTheLoaderText) {
    testenv::ScopedWorkDir dir;
    platform::DynamicLibrary library;
    EXPECT_FALSE(library.Open("NoSuchLibrary.dll"));
    EXPECT_NE(library.Error().find("NoSuchLibrary.so"), std::string::npos) << library.Error();
    EXPECT_FALSE(library.IsOpen());

    // A broken copy in the folder is reported, not replaced by a search elsewhere.
    testenv::WriteFile("libm.so.6", "not a library");
    EXPECT_FALSE(library.Open("libm.so.6"));
    EXPECT_NE(library.Error().find("./libm.so.6"), std::string::npos) << library.Error();
    EXPECT_FALSE(library.Open(""));
}

}  // namespace
