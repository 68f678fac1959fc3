#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

const std::string kModuleDir = VQ_TEST_MODULE_DIR;

std::string Named(const char* windowsName) { return platform::DynamicLibrary::PlatformName(windowsName); }

TEST(DynamicLibrary, BareNameIsFoundInTheInstallationFolderFirst) {
    testenv::ScopedWorkDir dir;
    std::filesystem::copy_file(kModuleDir + "/" + Named("VqTestDsModule.dll"), dir.path() / Named("LocalModule.dll"));
    // The copy's library path points into the build tree; its crypto library, which an
    // installation keeps beside it, is loaded first.
    platform::DynamicLibrary sealkit;
    ASSERT_TRUE(sealkit.Open(VQ_SEALKIT_LIBRARY)) << sealkit.Error();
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

TEST(DynamicLibrary, FailuresCarryTheLoaderText) {
    testenv::ScopedWorkDir dir;
    platform::DynamicLibrary library;
    EXPECT_FALSE(library.Open("NoSuchLibrary.dll"));
    EXPECT_NE(library.Error().find(Named("NoSuchLibrary.dll")), std::string::npos) << library.Error();
    EXPECT_FALSE(library.IsOpen());

    // A broken copy in the folder is reported, not replaced by a search elsewhere.
    testenv::WriteFile(Named("Broken.dll"), "not a library");
    EXPECT_FALSE(library.Open("Broken.dll"));
    EXPECT_NE(library.Error().find(Named("Broken.dll")), std::string::npos) << library.Error();
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.Open(""));
}

}  // namespace
