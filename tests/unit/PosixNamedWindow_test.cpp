// The Linux form of a named window: a socket file in the runtime directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/NamedWindow.h"
#include "runtime/Flavor.h"
#include "tests/unit/NamedWindowInbox.h"
#include "tests/unit/StoppedWindow.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedWindow;
using Delivery = NamedWindow::Delivery;
using std::chrono::milliseconds;
using testenv::Inbox;

constexpr const char* kClass = "Corvane";
constexpr const char* kTitle = "Corvane";

class PosixNamedWindowTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
};

TEST_F(PosixNamedWindowTest, TheEndpointIsAPrivateSocketRemovedWithItsOwner) {
    auto window = NamedWindow::Create(kClass, kTitle, [](std::uint32_t) {});
    ASSERT_TRUE(window);
    const auto path = NamedWindow::EndpointPath(kClass, kTitle);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (m_dir.path() / "run" / "windows" / "Corvane@Corvane.sock").string());
    struct stat st {};
    ASSERT_EQ(::stat((m_dir.path() / "run" / "windows").c_str(), &st), 0);
    // The windows folder is owner-only (0700) and the socket is 0600, so other users can neither
    // list the folder nor connect.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(path->c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly one entry: creating a window leaves no lock or temporary file beside its socket.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path->substr(0, path->rfind('/'))),
                            std::filesystem::directory_iterator()),
              1)
        << "only the endpoint is left in the directory";
    // Destroying the window must unlink its socket file.
    window.reset();
    EXPECT_FALSE(std::filesystem::exists(*path));
}

// A socket file left by an owner that died without removing it.
void LeaveStaleEndpoint(const std::string& path) {
    // Binding creates the socket file; closing without ever listening leaves a file that nobody
    // accepts on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A fatal assertion here returns from this helper only, not from the test that called it.
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

TEST_F(PosixNamedWindowTest, StaleEndpointIsNoWindowAndIsRemoved) {
    auto path = NamedWindow::EndpointPath(kClass, kTitle);
    ASSERT_TRUE(path);
    LeaveStaleEndpoint(*path);
    ASSERT_TRUE(std::filesystem::exists(*path));
    // Find gets no listener behind the file, reports no window and deletes the file.
    EXPECT_FALSE(NamedWindow::Find(kClass, kTitle));
    EXPECT_FALSE(std::filesystem::exists(*path));

    LeaveStaleEndpoint(*path);
    // PostCommand treats a stale file the same way: NoWindow, and the file is gone afterwards.
    EXPECT_EQ(NamedWindow::PostCommand(kClass, kTitle, 7), Delivery::NoWindow);
    EXPECT_FALSE(std::filesystem::exists(*path));

    // A new owner takes the name over from a stale file.
    LeaveStaleEndpoint(*path);
    Inbox inbox;
    auto window = NamedWindow::Create(kClass, kTitle, inbox.Handler());
    ASSERT_TRUE(window);
    // The new owner must receive exactly the one value 7 sent after it took the name.
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 7), Delivery::Delivered);
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::uint32_t>{7});
}

TEST_F(PosixNamedWindowTest, AWindowWithAFullQueueIsPresentButBusyAndNothingWaitsForIt) {
    auto path = NamedWindow::EndpointPath(kClass, kTitle);
    ASSERT_TRUE(path);
    // StoppedWindow occupies the endpoint without serving it; Ok() must hold before the checks
    // mean anything.
    testenv::StoppedWindow stopped(*path);
    ASSERT_TRUE(stopped.Ok());

    EXPECT_TRUE(NamedWindow::Find(kClass, kTitle));
    // A live but busy endpoint is reported as taken, not removed and reused.
    const auto taken = NamedWindow::TryCreate(kClass, kTitle, [](std::uint32_t) {});
    EXPECT_FALSE(taken.window);
    EXPECT_TRUE(taken.nameTaken);
    // Busy must come back within the 100 ms given, and PostCommand with no time given must also
    // answer Busy rather than wait.
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 1, milliseconds(100)), Delivery::Busy);
    EXPECT_EQ(NamedWindow::PostCommand(kClass, kTitle, 1), Delivery::Busy);
    EXPECT_TRUE(std::filesystem::exists(*path)) << "a busy window is not stale";
}

TEST_F(PosixNamedWindowTest, NamesThatMakeNoEndpointMakeNoWindow) {
    // 200 characters exceed what a socket address holds, so there is no endpoint: the name is not
    // taken, and the error is nonzero.
    const auto tooLong = NamedWindow::TryCreate(kClass, std::string(200, 't'), [](std::uint32_t) {});
    EXPECT_FALSE(tooLong.window);
    EXPECT_FALSE(tooLong.nameTaken);
    EXPECT_NE(tooLong.error, 0);

    // A windows folder that is not a folder of ours is not used, and said so.
    const auto dir = m_dir.path() / "run" / "windows";
    std::filesystem::remove_all(dir);
    // A plain file now stands where the windows folder belongs, and creation fails with ENOTDIR
    // instead of replacing it.
    testenv::WriteFile(dir, "");
    const auto unusable = NamedWindow::TryCreate(kClass, kTitle, [](std::uint32_t) {});
    EXPECT_FALSE(unusable.window);
    EXPECT_FALSE(unusable.nameTaken);
    EXPECT_EQ(unusable.error, ENOTDIR);
}

TEST_F(PosixNamedWindowTest, NamesStayOneFileInTheWindowsDirectory) {
    const std::string dir = (m_dir.path() / "run" / "windows").string() + "/";
    struct Case {
        std::string windowClass;
        std::string title;
        const char* file;  // nullptr: refused
    };
    // '/' becomes %2F, '@' becomes %40 and '%' becomes %25, so a name cannot leave the folder or
    // blur the '@' separator. ".." stays as it is, since it is now only part of one file name.
    const Case cases[] = {
        {"..", "..", "..@...sock"},
        {"../../etc", "passwd", "..%2F..%2Fetc@passwd.sock"},
        {"a@b", "c", "a%40b@c.sock"},
        {"a", "b@c", "a@b%40c.sock"},
        {"100%", "x", "100%25@x.sock"},
        {"", "title", nullptr},
        {"class", "", nullptr},
        {std::string("a\0b", 3), "t", nullptr},
        {"c", std::string(200, 't'), nullptr},  // longer than a socket address holds
    };
    for (const auto& c : cases) {
        auto path = NamedWindow::EndpointPath(c.windowClass, c.title);
        if (!c.file) {
            EXPECT_FALSE(path) << c.windowClass << "/" << c.title;
            EXPECT_FALSE(NamedWindow::Create(c.windowClass, c.title, [](std::uint32_t) {}));
            continue;
        }
        ASSERT_TRUE(path) << c.windowClass << "/" << c.title;
        EXPECT_EQ(*path, dir + c.file);
    }
}

}  // namespace
