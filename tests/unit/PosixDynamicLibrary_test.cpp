/*
 * Checks how DynamicLibrary maps Windows library names to Linux ones and how Open finds a library.
 * A bare name with no file of that name in the working folder is resolved by the system search. A
 * file of that name in the working folder is opened as ./name, and if it is broken, that error is
 * what is reported.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/Flavor.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(PosixDynamicLibrary, WindowsNamesBecomeSharedObjects) {
    // Only a final .dll suffix, in either case, becomes .so, and a folder part is kept. A name
    // that is nothing but ".dll", or has ".dll" in the middle, is left as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"VqLoginModule.dll", "VqLoginModule.so"}, {"VqKxModule.DLL", "VqKxModule.so"},
        {"libc.so.6", "libc.so.6"},                {"a.dll.txt", "a.dll.txt"},
        {".dll", ".dll"},                          {"dir/x.dll", "dir/x.so"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::DynamicLibrary::PlatformName(in), out) << in;
}

TEST(PosixDynamicLibrary, BareNameFallsBackToTheSystemSearch) {
    testenv::ScopedWorkDir dir;
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.Open("libm.so.6")) << library.Error();
    EXPECT_NE(library.Symbol("cos"), nullptr);
}

TEST(PosixDynamicLibrary, ABrokenLocalCopyIsReported) {
    testenv::ScopedWorkDir dir;
    platform::DynamicLibrary library;
    // A broken copy in the folder is reported, not replaced by a search elsewhere.
    testenv::WriteFile("libm.so.6", "not a library");
    EXPECT_FALSE(library.Open("libm.so.6"));
    EXPECT_NE(library.Error().find("./libm.so.6"), std::string::npos) << library.Error();
}

}  // namespace
