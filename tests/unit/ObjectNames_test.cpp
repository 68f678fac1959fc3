/*
 * Tests ObjectNames. It turns an object name into a single path component using percent escapes,
 * prefixes a namespace read from VQ_OBJECT_NAMESPACE, and creates and returns a runtime directory
 * taken from VQ_RUNTIME_DIR.
 */
#include "platform/ObjectNames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::ObjectNames;
namespace fs = std::filesystem;

TEST(ObjectNamesTest, NamesBecomeOneSafeComponent) {
    struct Case {
        std::string name;
        std::optional<std::string> escaped;
    };
    // Slash, backslash and "%" are written as %XX, so an already-escaped "%2F" becomes "%252F". An
    // empty name or a name containing a NUL gives nullopt.
    const Case cases[] = {
        {"LOG_MUTEX", "LOG_MUTEX"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"../..", "..%2F.."},
        {"100%", "100%25"},
        {"%2F", "%252F"},  // does not meet the escaped form of "/"
        {"", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ObjectNames::Escape(c.name), c.escaped) << c.name;
}

TEST(ObjectNamesTest, NamespaceFromEnvironment) {
    testenv::ScopedEnv ns("VQ_OBJECT_NAMESPACE", "a.b/c");
    // The namespace also escapes ".", so "a.b/c" becomes "a%2Eb%2Fc".
    EXPECT_EQ(ObjectNames::Namespace(), "a%2Eb%2Fc");
    const auto path = ObjectNames::SharedMemoryPath("m");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("vq.a%2Eb%2Fc.m")) << *path;
    // A name of kMaxFileName characters already exceeds the limit once the prefix is added, so the
    // result is empty rather than truncated.
    EXPECT_FALSE(ObjectNames::SharedMemoryPath(std::string(ObjectNames::kMaxFileName, 'm')))
        << "a name too long is refused, not cut";
}

TEST(ObjectNamesTest, RuntimeDirIsMadeWhenMissing) {
    testenv::ScopedWorkDir dir;
    const fs::path own = dir.path() / "own";
    {
        testenv::ScopedEnv env("VQ_RUNTIME_DIR", own.string());
        // RuntimeDir creates the missing directory and returns the path as given; RuntimeSubdir
        // appends "/sub" and creates that directory too.
        EXPECT_EQ(ObjectNames::RuntimeDir(), own.string());
        EXPECT_TRUE(fs::is_directory(own));
        EXPECT_EQ(ObjectNames::RuntimeSubdir("sub"), own.string() + "/sub");
        EXPECT_TRUE(fs::is_directory(own / "sub"));
    }
    {
        testenv::WriteFile(dir.path() / "file", "x");
        testenv::ScopedEnv env("VQ_RUNTIME_DIR", (dir.path() / "file").string());
        // A path that names a regular file gives no runtime directory.
        EXPECT_FALSE(ObjectNames::RuntimeDir()) << "not a directory";
    }
}

}  // namespace
