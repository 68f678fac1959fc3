/*
 * Writes files into a per-test folder and checks that GetUploadSize agrees byte for byte with the
 * body SendUpload delivers. It covers single files, the kLogBundleName bundle, an announced limit
 * smaller than the data, and a folder.
 */
#include "runtime/net/UploadBody.h"

#include <gtest/gtest.h>

#include <string>

#include "TestEnv.h"
#include "tests/unit/UploadSender.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using testenv::SendUpload;
using testenv::Sent;

// The fixture's work dir makes every relative name, and every file the bundle picks up, private to
// one test.
class UploadBodyTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir dir;
};

TEST_F(UploadBodyTest, SingleFiles) {
    const std::string crlf = "[Tembrix]\r\nLogLevel=4\r\n\r\nx=1\r\n";
    std::string large;
    // The text grows to at least 150000 bytes, more than two 64000-byte pieces, so the body spans
    // several buffer fills.
    for (int i = 0; large.size() < 150000; ++i) large += "line " + std::to_string(i) + "\r\n";
    testenv::WriteFile("crlf.ini", crlf);
    testenv::WriteFile("large.log", large);
    testenv::WriteFile("_kx_logs.log", "ordinary file");
    testenv::WriteFile("empty.txt", "");
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"crlf.ini", crlf}, {"large.log", large}, {"_kx_logs.log", "ordinary file"}, {"empty.txt", ""},
                 {"missing.txt", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetUploadSize(c.name), static_cast<int>(c.content.size()));
        const Sent s = SendUpload(c.name);
        EXPECT_EQ(s.total, static_cast<int>(c.content.size()));
        EXPECT_EQ(s.bytes, c.content);
    }
}

TEST_F(UploadBodyTest, BundleInOrderSkippingMissingFiles) {
    EXPECT_EQ(GetUploadSize(kLogBundleName), 0);
    EXPECT_EQ(SendUpload(kLogBundleName).total, 0);

    testenv::WriteFile("VqDebug.log", std::string(1000, 'd'));
    EXPECT_EQ(GetUploadSize(kLogBundleName), 1000);
    EXPECT_EQ(SendUpload(kLogBundleName).bytes, std::string(1000, 'd'));

    testenv::WriteFile("qix.ini", "[Tembrix]\r\n");
    testenv::WriteFile("plovant.log", "p");
    testenv::WriteFile("VqKxDebug.log", std::string(70000, 'k'));
    testenv::WriteFile("VqDebuglog.bak", "bak");
    testenv::WriteFile("VqErrLog.log", "not part of it");
    // The bundle is qix.ini, plovant.log, VqKxDebug.log, VqDebug.log and VqDebuglog.bak in that
    // order, whatever order they were written in, and VqErrLog.log is left out. That gives
    // 11+1+70000+1000+3 = 71015 bytes.
    const std::string expected = "[Tembrix]\r\np" + std::string(70000, 'k') + std::string(1000, 'd') + "bak";
    EXPECT_EQ(GetUploadSize(kLogBundleName), static_cast<int>(expected.size()));
    const Sent s = SendUpload(kLogBundleName);
    EXPECT_EQ(s.total, static_cast<int>(expected.size()));
    EXPECT_EQ(s.bytes, expected);
}

TEST_F(UploadBodyTest, NeverMoreThanAnnounced) {
    testenv::WriteFile("VqDebug.log", std::string(100000, 'd'));
    testenv::WriteFile("VqDebuglog.bak", "bak");
    // The log grew after its size was announced: the body stops at the announced length.
    const Sent s = SendUpload(kLogBundleName, 90000);
    EXPECT_EQ(s.total, 90000);
    EXPECT_EQ(s.bytes, std::string(90000, 'd'));
}

TEST_F(UploadBodyTest, FoldersAreNotUploaded) {
    std::filesystem::create_directory("folder");
    // A folder gives -1, both as its size and as the send result.
    EXPECT_EQ(GetUploadSize("folder"), -1);
    const Sent s = SendUpload("folder", 100);
    EXPECT_EQ(s.total, -1);
    EXPECT_EQ(s.bytes, "");
}

}  // namespace
