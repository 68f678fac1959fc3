// The host contract end to end: the test modules loaded through VqModuleHost.
#include "framework/ModuleExports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "framework/VqModuleHost.h"
#include "runtime/tagREQUEST.h"
#include "platform/DynamicLibrary.h"
#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "tests/modules/TestModuleProbe.h"
#include "tests/unit/PrivateWorkDir.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Registered during static initialisation, so gtest sets it up before the first test and tears it
// down after the last; gtest owns the pointer.
[[maybe_unused]] ::testing::Environment* const kPrivateWorkDir =
    ::testing::AddGlobalTestEnvironment(new testenv::PrivateWorkDir);

const std::string kModuleDir = VQ_TEST_MODULE_DIR;
// PlatformName turns the Windows-style name into this platform's file name, as in the other loader
// tests.
const std::string kDiagModule = kModuleDir + "/" + platform::DynamicLibrary::PlatformName("VqTestDiagModule.dll");
const std::string kDsModule = kModuleDir + "/" + platform::DynamicLibrary::PlatformName("VqTestDsModule.dll");

// A missing probe export fails the check and returns the zeroed data.
VqTestProbeData Probe(VqModuleHost& host) {
    VqTestProbeData data{};
    auto probe = reinterpret_cast<VqTestModuleProbeFn>(host.Symbol(kTestModuleProbeName));
    EXPECT_NE(probe, nullptr) << host.Error();
    if (probe) probe(&data);
    return data;
}

// Itanium C++ ABI form of a pointer to member function.
struct MemberPointer {
    // For a virtual function this is 1 plus the byte offset of its vtable slot.
    std::uintptr_t ptr;
    // The adjustment added to this before the call.
    std::ptrdiff_t adj;
};

template <class M>
MemberPointer Bits(M member) {
    // Guards the raw copy: the member pointer must be exactly these two words.
    static_assert(sizeof(M) == sizeof(MemberPointer));
    MemberPointer bits;
    std::memcpy(&bits, &member, sizeof bits);
    return bits;
}

TEST(ModuleExports, VersionIsCutFromTheRevisionKeyword) {
    char out[kRevisionWorkSize];
    // The revision text gives "1.22", text without the keyword gives an empty result, and spaces
    // and the inner dollar sign are dropped.
    VqCutRevision(kModuleRevision, out);
    EXPECT_STREQ(out, "1.22");
    VqCutRevision("no keyword", out);
    EXPECT_STREQ(out, "");
    VqCutRevision("$Id: a b$c $", out);
    EXPECT_STREQ(out, "abc");

    // Through the export: exactly five characters, nothing beyond.
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.Open(kDiagModule)) << library.Error();
    auto version = library.Function<GetModuleVersionFn>(kGetModuleVersionName);
    ASSERT_NE(version, nullptr);
    char buffer[8];
    // The 'X' fill shows any byte written past the five of "1.22" plus its terminator.
    std::memset(buffer, 'X', sizeof buffer);
    version(buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("1.22\0XXX", 8));
}

TEST(ModuleExports, VirtualSlotOrderIsDestructorGetCgiValueExecute) {
    // The destructor takes the first two entries (complete and deleting forms).
    const auto getCgiValue = static_cast<const char* (VqPeerModule::*)(const char*)>(&VqPeerModule::GetCgiValue);
    // Slots 0 and 1 hold the destructor, so GetCgiValue is slot 2: 1 + 2×8 = 17 with 8-byte
    // pointers, and Execute is slot 3, giving 25.
    EXPECT_EQ(Bits(getCgiValue).ptr, 1 + 2 * sizeof(void*));
    EXPECT_EQ(Bits(&VqPeerModule::Execute).ptr, 1 + 3 * sizeof(void*));

    // The entry a module hands out is the same virtual slot, so it reaches the module's Execute.
    VqModuleHost host;
    ASSERT_TRUE(host.Load(kDiagModule)) << host.Error();
    auto getExecute = reinterpret_cast<GetExecuteMethodFn>(host.Symbol(kGetExecuteMethodName));
    ASSERT_NE(getExecute, nullptr);
    const MemberPointer exported = Bits(getExecute());
    EXPECT_EQ(exported.ptr, Bits(&VqPeerModule::Execute).ptr);
    // A zero adjustment means the call reaches Execute through the same object pointer.
    EXPECT_EQ(exported.adj, 0);
}

TEST(ModuleExports, HostContractEndToEnd) {
    VqModuleHost host;
    ASSERT_TRUE(host.Load(kDiagModule)) << host.Error();
    ASSERT_TRUE(host.Construct()) << host.Error();
    EXPECT_EQ(host.Version(), "1.22");

    tagREQUEST request{};
    // params counts the request's parameters; the second request, keyed ECHO, is still answered as
    // echo.
    EXPECT_EQ(host.Execute("echo=hello&x=1", &request),
              "vqstatus=200&flavor=diagnostic&module=VqTestDiagModule&params=2&echo=hello\n\n");
    // Each request replaces the parameters of the one before.
    EXPECT_EQ(host.Execute("ECHO=again", &request),
              "vqstatus=200&flavor=diagnostic&module=VqTestDiagModule&params=1&echo=again\n\n");
    // An empty request text keeps them.
    EXPECT_EQ(host.ExecuteNullText(&request),
              "vqstatus=200&flavor=diagnostic&module=VqTestDiagModule&params=1&echo=again\n\n");
    // After Destroy the object is gone and Execute answers nullopt; after Unload the version is
    // gone too.
    host.Destroy();
    EXPECT_EQ(host.Module(), nullptr);
    EXPECT_EQ(host.Execute("echo=x", &request), std::nullopt);
    host.Unload();
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_EQ(host.Version(), std::nullopt);
}

TEST(ModuleExports, NullRecordGivesANullAnswer) {
    VqModuleHost host;
    ASSERT_TRUE(host.Load(kDsModule)) << host.Error();
    ASSERT_TRUE(host.Construct());
    // A null request record gives no answer instead of a call into the module.
    EXPECT_EQ(host.Execute("echo=x", nullptr), std::nullopt);
    // The destructor destroys the object, then unloads.
}

TEST(ModuleExports, NullArgumentsAreHarmless) {
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.Open(kDiagModule)) << library.Error();
    auto destroy = library.Function<DestroyVqModuleFn>(kDestroyVqModuleName);
    auto dealloc = library.Function<DeallocMemFn>(kDeallocMemName);
    auto version = library.Function<GetModuleVersionFn>(kGetModuleVersionName);
    ASSERT_TRUE(destroy && dealloc && version);
    // The test passes only if each export accepts null without crashing.
    destroy(nullptr);
    dealloc(nullptr);
    version(nullptr);
}

TEST(ModuleExports, LoadFailuresAreReported) {
    VqModuleHost host;
    // The partial module lacks the version export, so Load fails naming it, the host stays
    // unloaded and Construct fails.
    EXPECT_FALSE(host.Load(kModuleDir + "/" + platform::DynamicLibrary::PlatformName("VqTestPartialModule.dll")));
    EXPECT_NE(host.Error().find(kGetModuleVersionName), std::string::npos) << host.Error();
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_FALSE(host.Construct());

    EXPECT_FALSE(host.Load(kModuleDir + "/NoSuchModule.dll"));
    // A missing file's error names the platform file name, and Execute on an unloaded host answers
    // nullopt.
    EXPECT_NE(host.Error().find(platform::DynamicLibrary::PlatformName("NoSuchModule.dll")), std::string::npos) << host.Error();
    EXPECT_EQ(host.Execute("a=1", nullptr), std::nullopt);
}

TEST(ModuleExports, IEAgentSelectsTheUserAgentAtLoad) {
    struct Case {
        const char* settings;
        const char* expected;
    };
    // Only IEAgent=1 selects the browser agent; 0, 11 and an absent key all keep the plain one.
    const Case cases[] = {
        {"[Tembrix]\nIEAgent=1\n", kBrowserUserAgent},
        {"[Tembrix]\nIEAgent=0\n", kPlainUserAgent},
        {"[Tembrix]\nIEAgent=11\n", kPlainUserAgent},
        {"[Tembrix]\nLogLevel=0\n", kPlainUserAgent},
    };
    for (const Case& c : cases) {
        // A new folder and host per case make each load read that case's settings.
        testenv::ScopedWorkDir dir;
        testenv::WriteFile("qix.ini", c.settings);
        VqModuleHost host;
        ASSERT_TRUE(host.Load(kDiagModule)) << host.Error();
        EXPECT_STREQ(Probe(host).userAgent, c.expected) << c.settings;
    }
    // The host program's own runtime copy is not touched by the modules.
    EXPECT_STREQ(UserAgentText(), kPlainUserAgent);
}

// Each module carries its own flavor and its own log and settings objects, distinct from each
// other and from the host program's.
TEST(ModuleExports, EachFlavorKeepsItsOwnSingletons) {
    VqModuleHost diag;
    VqModuleHost ds;
    ASSERT_TRUE(diag.Load(kDiagModule)) << diag.Error();
    ASSERT_TRUE(ds.Load(kDsModule)) << ds.Error();
    const VqTestProbeData a = Probe(diag);
    const VqTestProbeData b = Probe(ds);
    EXPECT_EQ(a.flavor, Flavor::Diagnostic);
    EXPECT_EQ(b.flavor, Flavor::SharedDesktop);
    ASSERT_TRUE(a.log && b.log && a.settings && b.settings);
    EXPECT_NE(a.log, b.log);
    EXPECT_NE(a.settings, b.settings);
    EXPECT_NE(a.log, VqLog::GetInstance());
    EXPECT_NE(b.settings, VqSettings::GetInstance());
    // Both answer through their own Execute.
    ASSERT_TRUE(diag.Construct() && ds.Construct());
    tagREQUEST request{};
    // An empty request gives params=0 and an empty echo.
    EXPECT_EQ(ds.Execute("", &request), "vqstatus=200&flavor=shareddesktop&module=VqTestDsModule&params=0&echo=\n\n");
}

}  // namespace
