// The real-desktop peers: an Xvnc desktop, seen by vncsnapshot directly and through a socat
// forwarder (the reflector's stand-in); the frame decodes to the desktop's size both ways, and
// only a viewer with the desktop's password gets one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "runtime/Flavor.h"
#include "tests/peer/VncPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

struct SnapshotCase {
    const char* name;
    bool throughForwarder;
};

class VncSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(VncSnapshot, FrameHasTheDesktopSize) {
    peers::TempDir dir("vqvnctest-");
    ASSERT_TRUE(dir.Valid());
    auto desktop = peers::Xvnc::Start(640, 480);
    ASSERT_TRUE(desktop);
    const int display = desktop->DisplayNumber();
    EXPECT_TRUE(peers::PidListensOn(desktop->Proc().Pid(), desktop->Port()));

    std::unique_ptr<peers::Socat> forwarder;
    int port = desktop->Port();
    if (GetParam().throughForwarder) {
        forwarder = peers::Socat::Start(desktop->Port());
        ASSERT_TRUE(forwarder);
        port = forwarder->Port();
        ASSERT_NE(port, desktop->Port());
    }

    const auto jpeg = dir.Path() / "frame.jpg";
    ASSERT_TRUE(peers::Snapshot("127.0.0.1", port, jpeg, desktop->PasswordFile())) << peers::Tail(desktop->LogPath());
    const auto size = peers::JpegSize(jpeg);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 640);
    EXPECT_EQ(size->height, 480);

    // A frame cut short (no end marker) is not taken for a picture.
    const std::string bytes = peers::ReadText(jpeg);
    ASSERT_TRUE(peers::WriteText(dir.Path() / "cut.jpg", bytes.substr(0, bytes.size() - 2)));
    EXPECT_FALSE(peers::JpegSize(dir.Path() / "cut.jpg"));

    // Gone with its handle: its pid, its lock and its X socket.
    const pid_t pid = desktop->Proc().Pid();
    forwarder.reset();
    desktop.reset();
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(peers::fs::exists(peers::Xvnc::LockPath(display)));
    EXPECT_FALSE(peers::fs::exists(peers::Xvnc::SocketPath(display)));
}

TEST(VncDesktop, ViewerWithoutThePasswordGetsNoPicture) {
    peers::TempDir dir("vqvnctest-");
    ASSERT_TRUE(dir.Valid());
    auto desktop = peers::Xvnc::Start(320, 200);
    ASSERT_TRUE(desktop);
    // The password file is the server's alone.
    struct stat st {};
    ASSERT_EQ(::stat(desktop->PasswordFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another desktop's password is a wrong one; the right one still works after the refusal.
    auto other = peers::Xvnc::Start(320, 200);
    ASSERT_TRUE(other);
    const auto jpeg = dir.Path() / "frame.jpg";
    EXPECT_FALSE(peers::Snapshot("127.0.0.1", desktop->Port(), jpeg, other->PasswordFile()));
    EXPECT_FALSE(peers::fs::exists(jpeg));
    EXPECT_FALSE(peers::Snapshot("127.0.0.1", desktop->Port(), jpeg, dir.Path() / "no-such-file"));
    EXPECT_FALSE(peers::fs::exists(jpeg));
    EXPECT_TRUE(peers::Snapshot("127.0.0.1", desktop->Port(), jpeg, desktop->PasswordFile()));
}

INSTANTIATE_TEST_SUITE_P(Paths, VncSnapshot,
                         ::testing::Values(SnapshotCase{"Direct", false}, SnapshotCase{"ThroughSocat", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
