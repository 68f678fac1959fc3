/*
 * Tests windows registered under a class and title pair. Find looks a window up, PostCommand
 * queues a command for it, and SendCommand waits for the handler, up to an optional timeout. Each
 * window passes every uint32 command it receives to its handler; testenv::Inbox records them so a
 * test can wait for a given count. Create returns null while a live window holds the name, and
 * TryCreate also says whether the name was taken or gives an error code.
 */
#include "platform/NamedWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/ChildProcess.h"
#include "tests/unit/NamedWindowInbox.h"
#include "tests/unit/TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedWindow;
using Delivery = NamedWindow::Delivery;
using std::chrono::milliseconds;
using testenv::Inbox;

constexpr const char* kClass = "Corvane";

class NamedWindowTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
    // Windows share one window list: each test keeps to a title of its own.
    const std::string m_title = testenv::UniqueName("Corvane-");
};

TEST_F(NamedWindowTest, FoundWhilePresentAndGoneWithItsOwner) {
    EXPECT_FALSE(NamedWindow::Find(kClass, m_title));
    // With no window yet, a post reports NoWindow instead of failing silently.
    EXPECT_EQ(NamedWindow::PostCommand(kClass, m_title, 1), Delivery::NoWindow);

    Inbox inbox;
    auto window = NamedWindow::Create(kClass, m_title, inbox.Handler());
    ASSERT_TRUE(window);
    EXPECT_TRUE(NamedWindow::Find(kClass, m_title));
    EXPECT_FALSE(NamedWindow::Find(kClass, "Other"));
    EXPECT_FALSE(NamedWindow::Find("Other", m_title));
    EXPECT_FALSE(NamedWindow::Create(kClass, m_title, inbox.Handler())) << "a live window keeps its name";

    // Destroying the owner removes the window, so both the lookup and the send report it missing.
    window.reset();
    EXPECT_FALSE(NamedWindow::Find(kClass, m_title));
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title, 1), Delivery::NoWindow);
    // WaitFor(0) returns at once with whatever has arrived so far.
    EXPECT_TRUE(inbox.WaitFor(0).empty()) << "finding a window sends it nothing";
}

TEST_F(NamedWindowTest, OwnersRacingForOneNameLeaveExactlyOneWindow) {
    constexpr int kRounds = 20;
    constexpr int kOwners = 4;
    // The race is repeated to give it several chances. Each round's windows are destroyed at the
    // end of the loop body, which frees the name for the next round.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<NamedWindow>> windows(kOwners);
        std::vector<std::thread> threads;
        for (auto& w : windows) {
            // Each thread writes only its own slot, so the vector needs no lock.
            threads.emplace_back([&w, this] { w = NamedWindow::Create(kClass, m_title, [](std::uint32_t) {}); });
        }
        for (auto& t : threads) t.join();
        // Exactly one Create wins, and every loser gets null.
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w != nullptr; }), 1);
        EXPECT_TRUE(NamedWindow::Find(kClass, m_title)) << "round " << round;
    }
}

TEST_F(NamedWindowTest, PostsFromAnotherProcessArriveInOrderAndSendWaits) {
    Inbox inbox;
    auto window = NamedWindow::Create(kClass, m_title, inbox.Handler());
    ASSERT_TRUE(window);
    constexpr std::uint32_t kPosts = 200;
    testenv::ChildProcess client(
        {std::string(VQ_TEST_BIN_DIR) + "/named_window_client", kClass, m_title, std::to_string(kPosts)});
    ASSERT_TRUE(client.Started());
    // The client prints "sent" once it has finished delivering all of its commands.
    EXPECT_EQ(client.ReadLine(), "sent");
    EXPECT_TRUE(client.ExitedCleanly());

    std::vector<std::uint32_t> expected;
    // The handler must see 1 through kPosts + 1 (for example 1 to 201) in exactly this order.
    for (std::uint32_t i = 1; i <= kPosts + 1; ++i) expected.push_back(i);
    EXPECT_EQ(inbox.WaitFor(expected.size()), expected);
}

TEST_F(NamedWindowTest, SendReturnsOnlyAfterTheHandlerReturned) {
    std::atomic<bool> handled{false};
    // The handler sleeps 50 ms before it records anything, so handled is true only if SendCommand
    // waited for the handler to return.
    auto window = NamedWindow::Create(kClass, m_title, [&](std::uint32_t command) {
        std::this_thread::sleep_for(milliseconds(50));
        // handled checks that the largest uint32 value arrived without truncation.
        handled = (command == 0xFFFFFFFFu);
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title, 0xFFFFFFFFu), Delivery::Delivered);
    EXPECT_TRUE(handled);
}

TEST_F(NamedWindowTest, SendTimesOutWhileTheHandlerIsBusy) {
    std::mutex gate;
    // The test thread holds gate, so the handler blocks on it until closed.unlock() below.
    std::unique_lock closed(gate);
    Inbox inbox;
    auto record = inbox.Handler();
    auto window = NamedWindow::Create(kClass, m_title, [&](std::uint32_t command) {
        std::lock_guard wait(gate);
        record(command);
    });
    ASSERT_TRUE(window);
    // A 20 ms send gives up while the handler is still blocked on gate.
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title, 1, milliseconds(20)), Delivery::TimedOut);
    closed.unlock();
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::uint32_t>{1}) << "a timed-out send is still handled";
    // With the handler free again, a send that uses the default timeout is delivered.
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title, 2), Delivery::Delivered);
}

TEST_F(NamedWindowTest, CreateTellsWhyItMadeNoWindow) {
    auto held = NamedWindow::Create(kClass, m_title, [](std::uint32_t) {});
    ASSERT_TRUE(held);
    const auto taken = NamedWindow::TryCreate(kClass, m_title, [](std::uint32_t) {});
    EXPECT_FALSE(taken.window);
    EXPECT_TRUE(taken.nameTaken);

    struct Case {
        std::string windowClass;
        std::string title;
    };
    // Each case is refused: an empty class, an empty title, or an embedded NUL in either one. The
    // explicit length keeps the NUL inside the std::string.
    const Case refused[] = {{"", "title"}, {"class", ""}, {std::string("a\0b", 3), "t"}, {"c", std::string("t\0", 2)}};
    for (const auto& c : refused) {
        const auto created = NamedWindow::TryCreate(c.windowClass, c.title, [](std::uint32_t) {});
        EXPECT_FALSE(created.window) << c.windowClass << "/" << c.title;
        EXPECT_FALSE(created.nameTaken);
        // Each refusal must carry a nonzero error code, which tells it apart from the name-taken
        // case above.
        EXPECT_NE(created.error, 0);
        EXPECT_FALSE(NamedWindow::Find(c.windowClass, c.title));
    }
    // A null handler fails too; the "-x" suffix keeps the name free, so only the handler can be
    // the cause.
    EXPECT_FALSE(NamedWindow::TryCreate(kClass, m_title + "-x", nullptr).window) << "a window needs a handler";
}

TEST_F(NamedWindowTest, WindowsWithDifferentTitlesAreApart) {
    Inbox first;
    Inbox second;
    // The same class with different titles gives two separate windows.
    auto a = NamedWindow::Create(kClass, m_title + "-first", first.Handler());
    auto b = NamedWindow::Create(kClass, m_title + "-second", second.Handler());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title + "-first", 1), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title + "-second", 2), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::PostCommand(kClass, m_title + "-first", 3), Delivery::Delivered);
    EXPECT_EQ(NamedWindow::SendCommand(kClass, m_title + "-first", 4), Delivery::Delivered);
    // Sends and posts to one window reach its handler in call order, here 1, 3, 4, and never reach
    // the other window.
    EXPECT_EQ(first.WaitFor(3), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(second.WaitFor(1), std::vector<std::uint32_t>{2});
}

}  // namespace
