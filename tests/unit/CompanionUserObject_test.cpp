// GetUserObject of the companion modules, given pointers that are not their own module
// objects: each is answered null without being read.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "dsclient/DsClientExports.h"
#include "framework/VqModuleHost.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// Each library is tested in turn, with the other companion library's live module object as one of
// the foreign pointers.
TEST(CompanionUserObjectTest, APointerThatIsNotTheLibrarysLiveModuleObjectGetsNull) {
    testenv::ScopedWorkDir dir;
    struct Library {
        const char* path;
        const char* other;
    };
    const Library libraries[] = {{VQ_LOGIN_MODULE, VQ_KX_MODULE}, {VQ_KX_MODULE, VQ_LOGIN_MODULE}};
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.path);
        VqModuleHost own;
        VqModuleHost other;
        VqModuleHost destroyed;
        ASSERT_TRUE(own.Load(library.path) && own.Construct()) << own.Error();
        ASSERT_TRUE(other.Load(library.other) && other.Construct()) << other.Error();
        ASSERT_TRUE(destroyed.Load(library.path) && destroyed.Construct()) << destroyed.Error();
        // The address of a module object of the same library, kept after Destroy, so the case
        // covers a pointer that was once valid.
        void* const gone = destroyed.Module();
        destroyed.Destroy();
        // The function comes from own, which stays constructed, so a live module object exists
        // while foreign pointers are tried.
        const auto getUser = reinterpret_cast<GetUserObjectFn>(own.Symbol(kGetUserObjectName));
        ASSERT_NE(getUser, nullptr);

        // 256 aligned, readable zero bytes: memory that can be read but holds no object.
        alignas(std::max_align_t) std::array<std::byte, 256> zeros{};
        VqDevice device;
        struct Case {
            const char* what;
            void* pointer;
        };
        const Case cases[] = {
            {"null", nullptr},
            {"zero-filled memory", zeros.data()},
            {"an object of another class", &device},
            {"the other companion's module object", other.Module()},
            {"a module object already destroyed", gone},
        };
        for (const Case& c : cases) EXPECT_EQ(getUser(c.pointer), nullptr) << c.what;
    }
}

}  // namespace
