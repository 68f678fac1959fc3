// A shared object as Linux keeps it: a private file in /dev/shm under an escaped name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "TestEnv.h"
#include "platform/ObjectNames.h"
#include "platform/SharedObject.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::ObjectNames;
using platform::SharedObject;

constexpr std::size_t kSize = 8192;

class SharedObjectTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
};

TEST_F(SharedObjectTest, IsAPrivateFileOfItsSize) {
    auto object = SharedObject::Open("obj", kSize, nullptr);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Path(), "/dev/shm/vq." + ObjectNames::Namespace() + ".obj");
    struct stat st {};
    ASSERT_EQ(::stat(object->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), kSize);
}

TEST_F(SharedObjectTest, RefusesObjectsItCannotTrust) {
    struct Case {
        const char* what;
        std::size_t createSize;
        void (*tamper)(const std::string& path);
        int expectedError;
    };
    const Case cases[] = {
        {"readable by others", kSize, [](const std::string& p) { ::chmod(p.c_str(), 0644); }, EACCES},
        {"owned by another user", kSize,
         [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }, EACCES},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
        const std::string name = std::string("t") + std::to_string(&c - cases);
        auto made = SharedObject::Open(name, c.createSize, nullptr);
        ASSERT_TRUE(made) << c.what;
        if (c.tamper) c.tamper(made->Path());
        int error = 0;
        EXPECT_FALSE(SharedObject::Open(name, kSize, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.expectedError) << c.what;
    }
}

TEST_F(SharedObjectTest, SlashInNameStaysInsideTheDirectory) {
    auto object = SharedObject::Open("../escape/x", kSize, nullptr);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Path(), "/dev/shm/vq." + ObjectNames::Namespace() + "...%2Fescape%2Fx");
    EXPECT_TRUE(SharedObject::Remove("../escape/x"));
    EXPECT_FALSE(SharedObject::Remove("../escape/x"));
}

}  // namespace
