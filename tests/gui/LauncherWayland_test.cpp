// The real launcher beside a real corvane on a real Wayland desktop (a headless weston): it
// runs on the Wayland platform alone, its window shows on the desktop's screen, and it ends
// on SIGTERM with the host hearing one goodbye.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <functional>

#include "runtime/Flavor.h"
#include "runtime/HostWindow.h"
#include "tests/e2e/Installation.h"
#include "tests/peer/WestonPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using platform::NamedWindow;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// The launcher's window without its frame (it does not resize).
constexpr QSize kLauncherSize(272, 428);
// weston's desktop-shell panel along the top edge; its clock changes by itself.
constexpr int kPanelHeight = 32;
// The share of the window's rectangle where the desktop may still show (its frame's corners).
constexpr double kDesktopShowing = 0.05;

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

QImage Load(const fs::path& png) { return QImage(QString::fromStdString(png.string())); }

// The smallest rectangle below the panel holding every pixel in which two frames differ.
QRect ChangedArea(const QImage& before, const QImage& after) {
    QRect changed;
    if (before.size() != after.size()) return changed;
    for (int y = kPanelHeight; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    return changed;
}

// The share of an area's pixels that two frames have alike.
double SameShare(const QImage& before, const QImage& after, QRect area) {
    if (area.isEmpty()) return 1.0;
    int same = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) same += before.pixel(x, y) == after.pixel(x, y);
    return double(same) / (area.width() * area.height());
}

class LauncherWayland : public ::testing::Test {
protected:
    ~LauncherWayland() override {
        // The launcher started the host: it is ended through its window, as the plug-in would.
        if (NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle)) {
            NamedWindow::PostCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kCloseCommand);
            WaitFor([] { return !NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); });
        }
    }
    // Starts the installed launcher with further arguments of env; true once its window and
    // the host's are up.
    bool StartLauncher(const std::vector<std::string>& env) {
        std::filesystem::copy_file(VQ_KXPANEL, m_install.Dir() / "kxpanel");
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back((m_install.Dir() / "kxpanel").string());
        m_panel = m_install.StartProgram(argv, "kxpanel.out");
        return m_panel && WaitFor([] { return NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); }) &&
               WaitFor([] { return NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle); });
    }
    // Ends the launcher as a session's end does; its exit code.
    int EndLauncher() {
        m_panel->Signal(SIGTERM);
        return m_panel->WaitExit(e2e::kStartLimit).value_or(-1);
    }
    std::string PanelOutput() const { return peers::ReadText(m_install.Dir() / "kxpanel.out"); }

    e2e::Installation m_install;
    std::optional<peers::Process> m_panel;
};

TEST_F(LauncherWayland, ShowsItsWindowOnAWaylandDesktopAndEndsOnSigterm) {
    auto weston = peers::Weston::Start(m_install.Dir() / "wayland", kScreenWidth, kScreenHeight);
    ASSERT_TRUE(weston);
    const fs::path pictures = VQ_PICTURE_DIR;
    fs::create_directories(pictures);
    const fs::path desktop = pictures / "kxpanel-wayland-desktop.png";
    const fs::path withLauncher = pictures / "kxpanel-wayland.png";
    // The shell draws its panel and background a moment after weston is up, and fades them in
    // from black: the desktop is ready once two frames in a row agree.
    QImage bare;
    ASSERT_TRUE(WaitFor([&] {
        const QImage frame = weston->Screenshot(desktop) ? Load(desktop) : QImage();
        const bool settled = !frame.isNull() && frame.size() == bare.size() && ChangedArea(bare, frame).isEmpty();
        bare = frame;
        return settled && frame.pixel(0, 0) != frame.pixel(0, kScreenHeight - 1);
    })) << peers::Tail(weston->LogPath());
    EXPECT_EQ(bare.size(), QSize(kScreenWidth, kScreenHeight));

    ASSERT_TRUE(m_install.Stage({}, 5));
    // Wayland only, with no X display to fall back to: a launcher that could not reach weston
    // would not start at all.
    std::vector<std::string> env = {"-u", "DISPLAY", "QT_QPA_PLATFORM=wayland"};
    for (const auto& e : weston->Env()) env.push_back(e);
    ASSERT_TRUE(StartLauncher(env)) << PanelOutput();
    // The shell places a new window where it likes: the window is wherever the screen changed,
    // at least the launcher's size (more with the frame Qt draws), and covers that area.
    QRect changed;
    EXPECT_TRUE(WaitFor([&] {
        if (!weston->Screenshot(withLauncher)) return false;
        const QImage frame = Load(withLauncher);
        changed = ChangedArea(bare, frame);
        return changed.width() >= kLauncherSize.width() && changed.height() >= kLauncherSize.height() &&
               changed.width() < kScreenWidth / 2 && changed.height() < kScreenHeight - kPanelHeight &&
               SameShare(bare, frame, changed) < kDesktopShowing;
    })) << "changed: " << changed.x() << "," << changed.y() << " " << changed.width() << "x" << changed.height();

    EXPECT_EQ(EndLauncher(), 0) << PanelOutput();
    const std::string output = PanelOutput();
    EXPECT_EQ(output.find("could not connect to display"), std::string::npos) << output;
    EXPECT_EQ(output.find("xcb"), std::string::npos) << output;
    EXPECT_EQ(Count(m_install.DebugLog(), "corvane: the launcher has closed"), 1) << m_install.DebugLog();
    EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
}

}  // namespace
