#include "runtime/net/UploadBody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "TestEnv.h"
#include "tests/unit/UploadSender.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using testenv::SendUpload;
using testenv::Sent;

class PosixUploadBodyTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir dir;
};

TEST_F(PosixUploadBodyTest, OnlyRegularFilesAreUploaded) {
    testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=3\n");
    VqLog::ReleaseInstance();
    // A FIFO that holds bytes (its writer stays open), a device that never ends and a folder:
    // none is sent, and nothing of them reaches the peer.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    const platform::UniqueFd writer(::open("pipe", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    ASSERT_EQ(::write(writer.Get(), "fifo bytes", 10), 10);
    std::filesystem::create_directory("folder");
    for (const char* name : {"pipe", "/dev/zero", "folder"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(GetUploadSize(name), -1);
        const Sent s = SendUpload(name, 100);
        EXPECT_EQ(s.total, -1);
        EXPECT_EQ(s.bytes, "");
    }
    // A FIFO without a writer would block an open for reading for ever.
    ASSERT_EQ(::mkfifo("lonely", 0600), 0);
    EXPECT_EQ(GetUploadSize("lonely"), -1);
    EXPECT_EQ(SendUpload("lonely", 100).total, -1);
    // In the bundle, one such file refuses the whole upload before a byte of it is sent.
    ASSERT_EQ(::mkfifo("VqKxDebug.log", 0600), 0);
    EXPECT_EQ(GetUploadSize(kLogBundleName), -1);
    const Sent bundle = SendUpload(kLogBundleName, 100);
    EXPECT_EQ(bundle.total, -1);
    EXPECT_EQ(bundle.bytes, "");

    VqLog::ReleaseInstance();
    const std::string log = testenv::ReadFile("VqDebug.log");
    EXPECT_NE(log.find("Upload refused, not a regular file: lonely"), std::string::npos);
    EXPECT_NE(log.find("Upload refused, not a regular file: VqKxDebug.log"), std::string::npos);
}

}  // namespace
