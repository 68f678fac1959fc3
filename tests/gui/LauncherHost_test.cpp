// The real launcher beside a real corvane: started from the installation folder, it starts
// the host, a second launcher is refused while both run, and the host logs exactly one
// "launcher closed" command when the first one ends.
#include "launcher/Launcher.h"
#include "runtime/Flavor.h"
#include "runtime/HostWindow.h"
#include "tests/e2e/Installation.h"
#include "tests/gui/LauncherFixture.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using platform::NamedWindow;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = e2e::kStartLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(peers::kPollStep);
    }
    return true;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LauncherHost : public ::testing::Test {
protected:
    ~LauncherHost() override {
        // The launcher started the host: it is ended through its window, as the plug-in would.
        if (NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle)) {
            NamedWindow::PostCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kCloseCommand);
            WaitFor([] { return !NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); });
        }
    }
    e2e::Installation m_install;
};

TEST_F(LauncherHost, StartsTheHostRefusesASecondLauncherAndSaysGoodbyeOnce) {
    ASSERT_TRUE(m_install.Stage({}, 5));
    std::filesystem::copy_file(VQ_KXPANEL, m_install.Dir() / "kxpanel");
    auto panel = m_install.StartProgram({(m_install.Dir() / "kxpanel").string()}, "kxpanel.out");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(WaitFor([] { return NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); }))
        << peers::ReadText(m_install.Dir() / "kxpanel.out");
    ASSERT_TRUE(WaitFor([] { return NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle); }));

    guitest::RecordedMessages messages;
    launcher::Launcher second(messages, [](QWidget*) { return std::nullopt; });
    EXPECT_EQ(second.Run(), launcher::Launcher::kExitAlreadyRunning);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"info: kX startdeck already running."});

    panel->Signal(SIGTERM);
    EXPECT_EQ(panel->WaitExit(e2e::kStartLimit), 0) << peers::ReadText(m_install.Dir() / "kxpanel.out");
    const std::string closed = "corvane: the launcher has closed";
    EXPECT_EQ(Count(m_install.DebugLog(), closed), 1) << m_install.DebugLog();
    EXPECT_TRUE(NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle));
    EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
}

}  // namespace
