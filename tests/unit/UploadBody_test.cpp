#include "runtime/net/UploadBody.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr int kPiece = 64000;

// Sends the body on one end of a socket pair and collects what arrives on the other.
struct Sent {
    int total;
    std::string bytes;
};

Sent Send(const char* name, long long limit = -1) {
    platform::sockets::OwnedSocket out;
    platform::sockets::OwnedSocket in;
    if (!platform::sockets::Pair(out, in)) return {-2, {}};
    auto received = std::async(std::launch::async, [&in] {
        std::string all;
        char chunk[4096];
        long n;
        while ((n = platform::sockets::Receive(in.Get(), chunk, sizeof chunk, false)) > 0) {
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    });
    std::vector<char> buffer(kPiece);
    const int total = limit < 0 ? SendUploadBody(buffer.data(), kPiece, out.Get(), name)
                                : SendUploadBody(buffer.data(), kPiece, out.Get(), name, limit);
    out.Reset();
    return {total, received.get()};
}

class UploadBodyTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir dir;
};

TEST_F(UploadBodyTest, SingleFiles) {
    const std::string crlf = "[Tembrix]\r\nLogLevel=4\r\n\r\nx=1\r\n";
    std::string large;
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
        const Sent s = Send(c.name);
        EXPECT_EQ(s.total, static_cast<int>(c.content.size()));
        EXPECT_EQ(s.bytes, c.content);
    }
}

TEST_F(UploadBodyTest, BundleInOrderSkippingMissingFiles) {
    EXPECT_EQ(GetUploadSize(kLogBundleName), 0);
    EXPECT_EQ(Send(kLogBundleName).total, 0);

    testenv::WriteFile("VqDebug.log", std::string(1000, 'd'));
    EXPECT_EQ(GetUploadSize(kLogBundleName), 1000);
    EXPECT_EQ(Send(kLogBundleName).bytes, std::string(1000, 'd'));

    testenv::WriteFile("qix.ini", "[Tembrix]\r\n");
    testenv::WriteFile("plovant.log", "p");
    testenv::WriteFile("VqKxDebug.log", std::string(70000, 'k'));
    testenv::WriteFile("VqDebuglog.bak", "bak");
    testenv::WriteFile("VqErrLog.log", "not part of it");
    const std::string expected = "[Tembrix]\r\np" + std::string(70000, 'k') + std::string(1000, 'd') + "bak";
    EXPECT_EQ(GetUploadSize(kLogBundleName), static_cast<int>(expected.size()));
    const Sent s = Send(kLogBundleName);
    EXPECT_EQ(s.total, static_cast<int>(expected.size()));
    EXPECT_EQ(s.bytes, expected);
}

TEST_F(UploadBodyTest, NeverMoreThanAnnounced) {
    testenv::WriteFile("VqDebug.log", std::string(100000, 'd'));
    testenv::WriteFile("VqDebuglog.bak", "bak");
    // The log grew after its size was announced: the body stops at the announced length.
    const Sent s = Send(kLogBundleName, 90000);
    EXPECT_EQ(s.total, 90000);
    EXPECT_EQ(s.bytes, std::string(90000, 'd'));
}

TEST_F(UploadBodyTest, FoldersAreNotUploaded) {
    std::filesystem::create_directory("folder");
    EXPECT_EQ(GetUploadSize("folder"), -1);
    const Sent s = Send("folder", 100);
    EXPECT_EQ(s.total, -1);
    EXPECT_EQ(s.bytes, "");
}

}  // namespace
