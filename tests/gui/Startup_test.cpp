// Start-up and exit: the host server is started when its window is missing, a second
// launcher is refused while the host runs, and the host hears once that the launcher closed.
#include <QTimer>
#include <atomic>

#include "launcher/Launcher.h"
#include "platform/NamedWindow.h"
#include "platform/StartProgram.h"
#include "runtime/HostWindow.h"
#include "tests/gui/LauncherFixture.h"

namespace {

using namespace guitest;
using launcher::Launcher;
using platform::NamedWindow;

// Closes the launcher's window once it is up, noting whether it was, and whether the launcher
// could be found by its window name meanwhile.
struct WindowWatch {
    bool shown = false;
    bool findable = false;
};
void CloseWhenShown(Launcher& launcher, WindowWatch& watch, int triesLeft = 1000) {
    QTimer::singleShot(10, qApp, [&launcher, &watch, triesLeft] {
        if (launcher.Window() && launcher.Window()->isVisible()) {
            watch.shown = true;
            watch.findable = NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle);
            launcher.Window()->close();
        } else if (triesLeft > 0) {
            CloseWhenShown(launcher, watch, triesLeft - 1);
        }
    });
}

class Startup : public LauncherFixture {
protected:
    // Everything started so far, after a start of our own has been recorded.
    std::vector<std::vector<std::string>> StartsSoFar() {
        const std::size_t before = Started().size();
        EXPECT_EQ(platform::StartProgram("kxmsg", {}), 0);
        auto runs = WaitForStarts(before + 1);
        runs.pop_back();
        return runs;
    }
};

TEST_F(Startup, FollowsTheStartUpTable) {
    struct Case {
        const char* name;
        bool hostRunning;
        bool otherLauncher;
        bool hostProgramMissing;
        int exitCode;
        bool runs;
        std::vector<std::string> messages;
        bool hostStarted;
    };
    const std::string missing = "error: No such file or directory";
    const std::string already = "info: kX startdeck already running.";
    const Case cases[] = {
        {"no host, no other launcher", false, false, false, Launcher::kExitDone, true, {}, true},
        {"no host, another launcher", false, true, false, Launcher::kExitDone, true, {}, true},
        {"host, no other launcher", true, false, false, Launcher::kExitDone, true, {}, false},
        {"host and another launcher", true, true, false, Launcher::kExitAlreadyRunning, false, {already}, false},
        {"no host and no host program", false, false, true, Launcher::kExitDone, true, {missing}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(m_records);
        m_messages.shown.clear();
        if (test.hostProgramMissing) RemoveStub("corvane");
        else AddStub("corvane");
        std::atomic<int> closedCommands = 0;
        std::atomic<int> otherCommands = 0;
        std::atomic<int> raiseCommands = 0;
        std::unique_ptr<NamedWindow> host;
        std::unique_ptr<NamedWindow> other;
        if (test.hostRunning) {
            host = NamedWindow::Create(hostwindow::kClass, hostwindow::kTitle, [&](std::uint32_t command) {
                ++(command == hostwindow::kLauncherClosedCommand ? closedCommands : otherCommands);
            });
            ASSERT_TRUE(host);
        }
        if (test.otherLauncher) {
            other = NamedWindow::Create(hostwindow::kLauncherClass, hostwindow::kLauncherTitle,
                                        [&](std::uint32_t command) {
                                            ++(command == hostwindow::kLauncherRaiseCommand ? raiseCommands
                                                                                            : otherCommands);
                                        });
            ASSERT_TRUE(other);
        }

        Launcher launcher(m_messages, [](QWidget*) { return std::nullopt; });
        WindowWatch watch;
        if (test.runs) CloseWhenShown(launcher, watch);
        EXPECT_EQ(launcher.Run(), test.exitCode);

        EXPECT_EQ(watch.shown, test.runs);
        if (test.runs) {
            EXPECT_TRUE(watch.findable);
        }
        EXPECT_EQ(m_messages.shown, test.messages);
        if (test.hostStarted) {
            EXPECT_EQ(WaitForStarts(1), std::vector<std::vector<std::string>>{{"corvane"}});
        } else {
            EXPECT_TRUE(StartsSoFar().empty());
        }
        // Only a launcher that ran tells a running host that it closed, and only once.
        EXPECT_EQ(closedCommands.load(), test.hostRunning && test.runs ? 1 : 0);
        EXPECT_EQ(otherCommands.load(), 0);
        // A refused launcher brings the running one forward.
        other.reset();
        EXPECT_EQ(raiseCommands.load(), test.runs ? 0 : 1);
        // The launcher's window name goes with it.
        if (!test.otherLauncher) {
            EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
        }
    }
}

TEST_F(Startup, TheWindowNamePassesToARunningLauncherWhenItsHolderCloses) {
    // Another launcher held the name while the host was down: this one runs without it.
    auto holder = NamedWindow::Create(hostwindow::kLauncherClass, hostwindow::kLauncherTitle, [](std::uint32_t) {});
    ASSERT_TRUE(holder);
    Launcher launcher(m_messages, [](QWidget*) { return std::nullopt; });
    bool heldAtFirst = true;
    bool heldAfter = false;
    bool raised = false;
    QTimer::singleShot(0, qApp, [&] {
        heldAtFirst = launcher.HoldsName();
        holder.reset();
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (!launcher.HoldsName() && std::chrono::steady_clock::now() < end) Pump(20ms);
        heldAfter = launcher.HoldsName();
        // Now it is the launcher a second start brings forward.
        launcher.Window()->showMinimized();
        raised = NamedWindow::SendCommand(hostwindow::kLauncherClass, hostwindow::kLauncherTitle,
                                          hostwindow::kLauncherRaiseCommand) == NamedWindow::Delivery::Delivered;
        Pump();
        raised = raised && !launcher.Window()->isMinimized();
        launcher.Window()->close();
    });
    EXPECT_EQ(launcher.Run(), Launcher::kExitDone);
    EXPECT_FALSE(heldAtFirst);
    EXPECT_TRUE(heldAfter);
    EXPECT_TRUE(raised);
    EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
}

}  // namespace
