// The real launcher beside a real corvane: started from the installation folder, it starts
// the host, a second launcher is refused while both run, and the host logs exactly one
// "launcher closed" command when the first one ends. And the launcher on a real X server and
// on a real Wayland desktop (a headless weston), on that platform alone.
#include <QImage>

#include "launcher/Launcher.h"
#include "runtime/Flavor.h"
#include "runtime/HostWindow.h"
#include "tests/e2e/Installation.h"
#include "tests/gui/LauncherFixture.h"
#include "tests/peer/VncPeer.h"
#include "tests/peer/WestonPeer.h"
#include "tests/unit/StoppedWindow.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using platform::NamedWindow;
namespace fs = std::filesystem;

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

constexpr char kClosedLine[] = "corvane: the launcher has closed";
// Far above the launcher's own deadlines (5 s for a busy host), far below a hang.
constexpr auto kStuckLimit = 15s;

// The launcher's place on an 800 x 600 screen, a little inset.
constexpr QRect kMiddle(264 + 4, 86 + 4, 272 - 8, 428 - 8);

// The share of a rectangle's pixels that show the bare desktop's yellow grid lines (one
// pixel in eight on each axis), which nothing of the launcher's window is drawn in.
double GridShare(const QImage& frame, QRect area) {
    if (frame.isNull()) return 1.0;
    int grid = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c.red() > 0xc0 && c.green() > 0x90 && c.blue() < 0x70) ++grid;
        }
    return double(grid) / (area.width() * area.height());
}

// weston's screen.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// The launcher's window without its frame (it does not resize).
constexpr QSize kLauncherSize(272, 428);
// weston's desktop-shell panel along the top edge; its clock changes by itself.
constexpr int kPanelHeight = 32;
// How long the bare desktop's frames stay alike before it counts as drawn.
constexpr auto kDesktopSettled = 1s;
// The share of the window's rectangle where the desktop may still show (its frame's corners).
constexpr double kDesktopShowing = 0.05;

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

class LauncherHost : public ::testing::Test {
protected:
    ~LauncherHost() override {
        // The launcher started the host: it is ended through its window, as the plug-in would.
        if (NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle)) {
            NamedWindow::PostCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kCloseCommand);
            WaitFor([] { return !NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); });
        }
    }
    // Starts the installed launcher with further environment entries; true once its window
    // and the host's are up.
    bool StartLauncher(const std::vector<std::string>& env = {}) {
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
    // The installed launcher, started as from a terminal: leading a process group of its own
    // that the terminal signals as a whole.
    std::optional<peers::Process> StartFromTerminal(const std::string& outName) {
        return m_install.StartProgram({"/usr/bin/setsid", (m_install.Dir() / "kxpanel").string()}, outName);
    }
    int ClosedNotices() const { return Count(m_install.DebugLog(), kClosedLine); }

    e2e::Installation m_install;
    std::optional<peers::Process> m_panel;
};

TEST_F(LauncherHost, StartsTheHostRefusesASecondLauncherAndSaysGoodbyeOnce) {
    ASSERT_TRUE(m_install.Stage({}, 5));
    ASSERT_TRUE(StartLauncher()) << PanelOutput();

    guitest::RecordedMessages messages;
    launcher::Launcher second(messages, [](QWidget*) { return std::nullopt; });
    EXPECT_EQ(second.Run(), launcher::Launcher::kExitAlreadyRunning);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"info: kX startdeck already running."});

    EXPECT_EQ(EndLauncher(), 0) << PanelOutput();
    const std::string closed = "corvane: the launcher has closed";
    EXPECT_EQ(Count(m_install.DebugLog(), closed), 1) << m_install.DebugLog();
    EXPECT_TRUE(NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle));
    EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
}

TEST_F(LauncherHost, EndsOnSigtermWhileItsStartUpMessageIsUp) {
    // No host program anywhere: the launcher shows the error and waits for its OK.
    const fs::path empty = m_install.Dir() / "empty";
    fs::create_directories(empty);
    auto panel = peers::Process::Start({"/usr/bin/env", "PATH=" + empty.string(), VQ_KXPANEL},
                                       m_install.Dir() / "kxpanel.out");
    ASSERT_TRUE(panel);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(panel->Alive()) << PanelOutput();
    panel->Signal(SIGTERM);
    EXPECT_EQ(panel->WaitExit(e2e::kStartLimit), 0);
    EXPECT_FALSE(NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle));
}

TEST_F(LauncherHost, ShowsItsWindowOnARealXServer) {
    auto x = peers::Xvnc::Start(800, 600);
    ASSERT_TRUE(x);
    const fs::path pictures = VQ_PICTURE_DIR;
    fs::create_directories(pictures);
    const fs::path desktop = pictures / "kxpanel-x11-desktop.jpg";
    const fs::path withLauncher = pictures / "kxpanel-x11.jpg";
    ASSERT_TRUE(peers::Snapshot("127.0.0.1", x->Port(), desktop, x->PasswordFile()));

    ASSERT_TRUE(m_install.Stage({}, 5));
    ASSERT_TRUE(StartLauncher({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->Display()})) << PanelOutput();
    // The window is mapped a moment after its name exists; with no window manager it sits
    // where it placed itself, in the middle of the screen.
    EXPECT_TRUE(WaitFor([&] {
        return peers::Snapshot("127.0.0.1", x->Port(), withLauncher, x->PasswordFile()) &&
               GridShare(QImage(QString::fromStdString(withLauncher.string())), kMiddle) < 0.002;
    }));
    EXPECT_GT(GridShare(QImage(QString::fromStdString(desktop.string())), kMiddle), 0.05);
    EXPECT_EQ(peers::JpegSize(withLauncher), (peers::ImageSize{800, 600}));
    EXPECT_EQ(EndLauncher(), 0) << PanelOutput();
    EXPECT_EQ(Count(m_install.DebugLog(), "corvane: the launcher has closed"), 1);
}

TEST_F(LauncherHost, EndSignalsFromItsTerminalEndTheLauncherButNotTheHost) {
    ASSERT_TRUE(m_install.Stage({}, 5));
    std::filesystem::copy_file(VQ_KXPANEL, m_install.Dir() / "kxpanel");
    const std::pair<const char*, int> cases[] = {{"Ctrl+C", SIGINT}, {"hang-up", SIGHUP}, {"session end", SIGTERM}};
    int notices = 0;
    for (const auto& [name, signal] : cases) {
        SCOPED_TRACE(name);
        auto panel = StartFromTerminal("kxpanel.out");
        ASSERT_TRUE(panel);
        ASSERT_TRUE(WaitFor([] { return NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle); }) &&
                    WaitFor([] { return NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle); }))
            << PanelOutput();
        ::kill(-panel->Pid(), signal);
        EXPECT_EQ(panel->WaitExit(e2e::kStartLimit), 0) << PanelOutput();
        EXPECT_EQ(ClosedNotices(), ++notices);
        // The host the first launcher started runs in a session of its own.
        EXPECT_TRUE(NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle));
    }
}

TEST_F(LauncherHost, OfTwoLaunchersStartedAtOnceWhileTheHostRunsExactlyOneRuns) {
    ASSERT_TRUE(m_install.Stage({}, 5));
    ASSERT_TRUE(StartLauncher()) << PanelOutput();
    ASSERT_EQ(EndLauncher(), 0);
    constexpr int kRounds = 20;
    const std::string refused = "kxpanel: kX startdeck already running.";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string outA = "a" + std::to_string(round) + ".out";
        const std::string outB = "b" + std::to_string(round) + ".out";
        auto a = m_install.StartProgram({(m_install.Dir() / "kxpanel").string()}, outA);
        auto b = m_install.StartProgram({(m_install.Dir() / "kxpanel").string()}, outB);
        ASSERT_TRUE(a && b);
        const auto output = [&](const std::string& out) { return peers::ReadText(m_install.Dir() / out); };
        // The refused one waits on its message for the user's OK.
        EXPECT_TRUE(WaitFor([&] {
            return (output(outA).find(refused) != std::string::npos) != (output(outB).find(refused) != std::string::npos) &&
                   NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle);
        })) << output(outA) << output(outB);
        a->Signal(SIGTERM);
        b->Signal(SIGTERM);
        std::vector<int> codes = {a->WaitExit(e2e::kStartLimit).value_or(-1), b->WaitExit(e2e::kStartLimit).value_or(-1)};
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{launcher::Launcher::kExitDone, launcher::Launcher::kExitAlreadyRunning}));
        EXPECT_EQ(ClosedNotices(), round + 2) << "one notice from the launcher that ran, none from the refused one";
        if (HasFailure()) break;
    }
}

TEST_F(LauncherHost, AHostThatStoppedTakingCommandsHoldsNothingUp) {
    const auto endpoint = NamedWindow::EndpointPath(hostwindow::kClass, hostwindow::kTitle);
    ASSERT_TRUE(endpoint);
    testenv::StoppedWindow host(*endpoint);
    ASSERT_TRUE(host.Ok());
    auto panel = peers::Process::Start({VQ_KXPANEL}, m_install.Dir() / "kxpanel.out");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(WaitFor([] { return NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle); },
                        kStuckLimit))
        << PanelOutput();
    panel->Signal(SIGTERM);
    EXPECT_EQ(panel->WaitExit(kStuckLimit), 0) << PanelOutput();
}

TEST_F(LauncherHost, ShowsItsWindowOnAWaylandDesktopAndEndsOnSigterm) {
    auto weston = peers::Weston::Start(m_install.Dir() / "wayland", kScreenWidth, kScreenHeight);
    ASSERT_TRUE(weston);
    const fs::path pictures = VQ_PICTURE_DIR;
    fs::create_directories(pictures);
    const fs::path desktop = pictures / "kxpanel-wayland-desktop.png";
    const fs::path withLauncher = pictures / "kxpanel-wayland.png";
    // The shell draws its panel and background a moment after weston is up: the desktop is
    // ready once its frames have stayed alike for a while (the panel's clock aside).
    QImage bare;
    auto bareSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] {
        const QImage frame = weston->Screenshot(desktop) ? Load(desktop) : QImage();
        const auto now = std::chrono::steady_clock::now();
        if (frame.isNull() || frame.size() != bare.size() || !ChangedArea(bare, frame).isEmpty()) {
            bare = frame;
            bareSince = now;
            return false;
        }
        return now - bareSince >= kDesktopSettled && frame.pixel(0, 0) != frame.pixel(0, kScreenHeight - 1);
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
