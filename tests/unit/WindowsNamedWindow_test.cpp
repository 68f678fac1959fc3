// A named window on Windows is a real window: other programs reach it with the system's own
// calls, as they reach the host's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NamedWindow.h"
#include "platform/WindowsText.h"
#include "runtime/Flavor.h"
#include "tests/unit/NamedWindowInbox.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::NamedWindow;
using testenv::Inbox;

constexpr const char* kClass = "Corvane";
constexpr UINT kExitNotice = 40013;
constexpr UINT kShutdown = 40001;

TEST(WindowsNamedWindow, OtherProgramsFindAHiddenTopLevelWindowAndSendItWmCommand) {
    const std::string title = testenv::UniqueName("Corvane-");
    Inbox inbox;
    auto window = NamedWindow::Create(kClass, title, inbox.Handler());
    ASSERT_TRUE(window);
    const HWND found = ::FindWindowW(L"Corvane", platform::WideText(title).c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(::IsWindowVisible(found));
    // Its parent is the desktop, so it is a top-level window, not a message-only one.
    EXPECT_EQ(::GetAncestor(found, GA_PARENT), ::GetDesktopWindow()) << "not a message-only window";

    DWORD_PTR answer = 0;
    // A non-zero return means the window handled the message; hung windows abort the call and it
    // waits at most 10 seconds.
    EXPECT_NE(::SendMessageTimeoutW(found, WM_COMMAND, MAKEWPARAM(kExitNotice, 0), 0, SMTO_ABORTIFHUNG, 10'000,
                                    &answer),
              0);
    EXPECT_TRUE(::PostMessageW(found, WM_COMMAND, MAKEWPARAM(kShutdown, 0), 0));
    // The inbox receives both command ids in the order they were sent.
    EXPECT_EQ(inbox.WaitFor(2), (std::vector<std::uint32_t>{kExitNotice, kShutdown}));

    // Only its owner ends it.
    ::SendMessageTimeoutW(found, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10'000, &answer);
    // WM_CLOSE sent from outside leaves the window in place and still findable.
    EXPECT_TRUE(NamedWindow::Find(kClass, title));
    // Destroying the owning object destroys the window.
    window.reset();
    EXPECT_FALSE(::IsWindow(found));
}

TEST(WindowsNamedWindow, AClassNameTooLongForTheSystemMakesNoWindow) {
    // A 300-character class name makes creation fail, with a non-zero error and without reporting
    // the name as taken.
    const auto created = NamedWindow::TryCreate(std::string(300, 'c'), "title", [](std::uint32_t) {});
    EXPECT_FALSE(created.window);
    EXPECT_FALSE(created.nameTaken);
    EXPECT_NE(created.error, 0);
}

}  // namespace
