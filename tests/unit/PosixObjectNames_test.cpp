/*
 * Checks how ObjectNames picks its namespace and runtime folder. The namespace is
 * VQ_OBJECT_NAMESPACE when it is set, else "u" plus the effective user id, and it is escaped into
 * shared memory names. The runtime folder comes from VQ_RUNTIME_DIR, else from XDG_RUNTIME_DIR
 * plus "tembrix", and it is set to owner-only access.
 */
#include "platform/ObjectNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::ObjectNames;
namespace fs = std::filesystem;

TEST(PosixObjectNamesTest, NamespaceFromEnvironmentOrUser) {
    {
        testenv::ScopedEnv ns("VQ_OBJECT_NAMESPACE", "");
        EXPECT_EQ(ObjectNames::Namespace(), "u" + std::to_string(::geteuid()));
    }
    {
        testenv::ScopedEnv ns("VQ_OBJECT_NAMESPACE", "a.b/c");
        // '.' and '/' are percent-encoded as %2E and %2F, so the namespace stays part of one name
        // under /dev/shm.
        EXPECT_EQ(ObjectNames::SharedMemoryPath("m"), "/dev/shm/vq.a%2Eb%2Fc.m");
    }
}

TEST(PosixObjectNamesTest, RuntimeDirIsMadePrivate) {
    testenv::ScopedWorkDir dir;
    const fs::path own = dir.path() / "own";
    const fs::path xdg = dir.path() / "xdg";
    fs::create_directories(xdg);
    {
        testenv::ScopedEnv env("VQ_RUNTIME_DIR", own.string());
        EXPECT_EQ(ObjectNames::RuntimeDir(), own.string());
        fs::permissions(own, fs::perms(0755));
        // After the mode is loosened to 0755, asking again sets it back to 0700.
        EXPECT_EQ(ObjectNames::RuntimeDir(), own.string()) << "an open directory is closed again";
        EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));
    }
    {
        testenv::ScopedEnv env("VQ_RUNTIME_DIR", "");
        testenv::ScopedEnv x("XDG_RUNTIME_DIR", xdg.string());
        EXPECT_EQ(ObjectNames::RuntimeDir(), (xdg / "tembrix").string());
        EXPECT_EQ(fs::status(xdg / "tembrix").permissions(), fs::perms(0700));
    }
    {
        fs::create_directory_symlink(xdg, dir.path() / "link");
        testenv::ScopedEnv env("VQ_RUNTIME_DIR", (dir.path() / "link").string());
        // A runtime folder given as a symbolic link yields no folder at all.
        EXPECT_FALSE(ObjectNames::RuntimeDir()) << "a symbolic link may lead anywhere";
    }
}

}  // namespace
