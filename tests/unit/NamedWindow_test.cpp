#include "platform/NamedWindow.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "StoppedWindow.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedWindow;
using Delivery = NamedWindow::Delivery;
using std::chrono::milliseconds;

constexpr const char* kClass = "Corvane";
constexpr const char* kTitle = "Corvane";
// Only a bound for waits that end as soon as the awaited thing happens.
constexpr milliseconds kLong{10'000};

// Collects the commands a window's handler receives.
class Inbox {
public:
    NamedWindow::Handler Handler() {
        return [this](std::uint32_t command) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            m_changed.notify_all();
        };
    }
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kLong, [&] { return m_commands.size() >= count; });
        return m_commands;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_commands;
};

class NamedWindowTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
};

TEST_F(NamedWindowTest, FoundWhilePresentAndGoneWithItsOwner) {
    EXPECT_FALSE(NamedWindow::Find(kClass, kTitle));
    EXPECT_EQ(NamedWindow::PostCommand(kClass, kTitle, 1), Delivery::NoWindow);

    Inbox inbox;
    auto window = NamedWindow::Create(kClass, kTitle, inbox.Handler());
    ASSERT_TRUE(window);
    const std::string path = window->Path();
    EXPECT_EQ(path, (m_dir.path() / "run" / "windows" / "Corvane@Corvane.sock").string());
    struct stat st {};
    ASSERT_EQ(::stat((m_dir.path() / "run" / "windows").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.substr(0, path.rfind('/'))),
                            std::filesystem::directory_iterator()),
              1)
        << "only the endpoint is left in the directory";

    EXPECT_TRUE(NamedWindow::Find(kClass, kTitle));
    EXPECT_FALSE(NamedWindow::Find(kClass, "Other"));
    EXPECT_FALSE(NamedWindow::Find("Other", kTitle));
    EXPECT_FALSE(NamedWindow::Create(kClass, kTitle, inbox.Handler())) << "a live window keeps its name";

    window.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(NamedWindow::Find(kClass, kTitle));
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 1), Delivery::NoWindow);
    EXPECT_TRUE(inbox.WaitFor(0).empty()) << "finding a window sends it nothing";
}

// A socket file left by an owner that died without removing it.
void LeaveStaleEndpoint(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

TEST_F(NamedWindowTest, StaleEndpointIsNoWindowAndIsRemoved) {
    auto path = NamedWindow::EndpointPath(kClass, kTitle);
    ASSERT_TRUE(path);
    LeaveStaleEndpoint(*path);
    ASSERT_TRUE(std::filesystem::exists(*path));
    EXPECT_FALSE(NamedWindow::Find(kClass, kTitle));
    EXPECT_FALSE(std::filesystem::exists(*path));

    LeaveStaleEndpoint(*path);
    EXPECT_EQ(NamedWindow::PostCommand(kClass, kTitle, 7), Delivery::NoWindow);
    EXPECT_FALSE(std::filesystem::exists(*path));

    // A new owner takes the name over from a stale file.
    LeaveStaleEndpoint(*path);
    Inbox inbox;
    auto window = NamedWindow::Create(kClass, kTitle, inbox.Handler());
    ASSERT_TRUE(window);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 7), Delivery::Delivered);
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::uint32_t>{7});
}

TEST_F(NamedWindowTest, OwnersRacingForOneNameLeaveExactlyOneWindow) {
    constexpr int kRounds = 20;
    constexpr int kOwners = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<NamedWindow>> windows(kOwners);
        std::vector<std::thread> threads;
        for (auto& w : windows) {
            threads.emplace_back([&w] { w = NamedWindow::Create(kClass, kTitle, [](std::uint32_t) {}); });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w != nullptr; }), 1);
        EXPECT_TRUE(NamedWindow::Find(kClass, kTitle)) << "round " << round;
    }
}

TEST_F(NamedWindowTest, PostsFromAnotherProcessArriveInOrderAndSendWaits) {
    Inbox inbox;
    auto window = NamedWindow::Create(kClass, kTitle, inbox.Handler());
    ASSERT_TRUE(window);
    constexpr std::uint32_t kPosts = 200;
    testenv::ChildProcess client(
        {std::string(VQ_TEST_BIN_DIR) + "/named_window_client", kClass, kTitle, std::to_string(kPosts)});
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.ReadLine(), "sent");
    EXPECT_TRUE(client.ExitedCleanly());

    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 1; i <= kPosts + 1; ++i) expected.push_back(i);
    EXPECT_EQ(inbox.WaitFor(expected.size()), expected);
}

TEST_F(NamedWindowTest, SendReturnsOnlyAfterTheHandlerReturned) {
    std::atomic<bool> handled{false};
    auto window = NamedWindow::Create(kClass, kTitle, [&](std::uint32_t command) {
        std::this_thread::sleep_for(milliseconds(50));
        handled = (command == 0xFFFFFFFFu);
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 0xFFFFFFFFu), Delivery::Delivered);
    EXPECT_TRUE(handled);
}

TEST_F(NamedWindowTest, SendTimesOutWhileTheHandlerIsBusy) {
    std::mutex gate;
    std::unique_lock closed(gate);
    Inbox inbox;
    auto record = inbox.Handler();
    auto window = NamedWindow::Create(kClass, kTitle, [&](std::uint32_t command) {
        std::lock_guard wait(gate);
        record(command);
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 1, milliseconds(20)), Delivery::TimedOut);
    closed.unlock();
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::uint32_t>{1}) << "a timed-out send is still handled";
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 2), Delivery::Delivered);
}

TEST_F(NamedWindowTest, AWindowWithAFullQueueIsPresentButBusyAndNothingWaitsForIt) {
    auto path = NamedWindow::EndpointPath(kClass, kTitle);
    ASSERT_TRUE(path);
    testenv::StoppedWindow stopped(*path);
    ASSERT_TRUE(stopped.Ok());

    EXPECT_TRUE(NamedWindow::Find(kClass, kTitle));
    const auto taken = NamedWindow::TryCreate(kClass, kTitle, [](std::uint32_t) {});
    EXPECT_FALSE(taken.window);
    EXPECT_TRUE(taken.nameTaken);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, kTitle, 1, milliseconds(100)), Delivery::Busy);
    EXPECT_EQ(NamedWindow::PostCommand(kClass, kTitle, 1), Delivery::Busy);
    EXPECT_TRUE(std::filesystem::exists(*path)) << "a busy window is not stale";
}

TEST_F(NamedWindowTest, CreateTellsWhyItMadeNoWindow) {
    auto held = NamedWindow::Create(kClass, kTitle, [](std::uint32_t) {});
    ASSERT_TRUE(held);
    const auto taken = NamedWindow::TryCreate(kClass, kTitle, [](std::uint32_t) {});
    EXPECT_TRUE(taken.nameTaken);

    const auto tooLong = NamedWindow::TryCreate(kClass, std::string(200, 't'), [](std::uint32_t) {});
    EXPECT_FALSE(tooLong.window);
    EXPECT_FALSE(tooLong.nameTaken);
    EXPECT_NE(tooLong.error, 0);

    // A windows folder that is not a folder of ours is not used, and said so.
    held.reset();
    const auto dir = m_dir.path() / "run" / "windows";
    std::filesystem::remove_all(dir);
    testenv::WriteFile(dir, "");
    const auto unusable = NamedWindow::TryCreate(kClass, kTitle, [](std::uint32_t) {});
    EXPECT_FALSE(unusable.window);
    EXPECT_FALSE(unusable.nameTaken);
    EXPECT_EQ(unusable.error, ENOTDIR);
}

TEST_F(NamedWindowTest, WindowsWithDifferentTitlesAreApart) {
    Inbox first;
    Inbox second;
    auto a = NamedWindow::Create(kClass, "first", first.Handler());
    auto b = NamedWindow::Create(kClass, "second", second.Handler());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Path(), b->Path());
    EXPECT_EQ(NamedWindow::SendCommand(kClass, "first", 1), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, "second", 2), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::PostCommand(kClass, "first", 3), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, "first", 4), Delivery::Delivered);
    EXPECT_EQ(first.WaitFor(3), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(second.WaitFor(1), std::vector<std::uint32_t>{2});
}

TEST_F(NamedWindowTest, NamesStayOneFileInTheWindowsDirectory) {
    const std::string dir = (m_dir.path() / "run" / "windows").string() + "/";
    struct Case {
        std::string windowClass;
        std::string title;
        const char* file;  // nullptr: refused
    };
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
