// Desktop sharing as its users do it: two desktops on this machine (X, or for the sharer also
// Wayland), each with its own installation folder, launcher and host (own object namespace and
// runtime folder), one broker and one relay between them. xdotool (on Wayland, wtype and sway's
// IPC) presses the launcher's buttons and types into the programs' windows; the viewer's
// picture on desktop B must show desktop A.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstring>
#include <sstream>

#include "runtime/Flavor.h"
#include "tests/peer/Peers.h"
#include "tests/peer/RelayPeer.h"
#include "tests/peer/ScreenMatch.h"
#include "tests/peer/SwayPeer.h"
#include "tests/peer/VncPeer.h"
#include "tests/peer/XdoTool.h"
#include "tests/unit/TestEnv.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAnnUser[] = "ann:pw-Ann-4471:Ann";
constexpr char kAnnPassword[] = "pw-Ann-4471";
constexpr char kBobUser[] = "bob:pw-Bob-2208:Bob";
constexpr char kBobPassword[] = "pw-Bob-2208";
constexpr int kNetTimeoutSeconds = 10;

// A is smaller than B, so the viewer's window on B holds all of A with B around it.
constexpr QSize kScreenA(800, 600);
constexpr QSize kScreenB(1024, 768);
constexpr int kBlock = 40;  // desktop A's painted blocks, in pixels
constexpr char kPaintA[] = "#e07020";
constexpr char kPaintABack[] = "#1f6f80";
constexpr char kPaintB[] = "#503060";

constexpr auto kLineLimit = 30s;    // a program's line after the user's key press
constexpr auto kPictureLimit = 30s; // until B's picture shows A
constexpr auto kGoneLimit = 15s;    // until a stopped program's processes are gone
// The share of A's cells that must agree inside B's picture; B alone stays far below.
constexpr double kShowsA = 0.9;
constexpr double kNotA = 0.5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Desktop A's picture: blocks lit by a fixed pseudo-random sequence (no shifted copy of the
// screen looks like it), one flag per block, row by row.
std::vector<bool> LitBlocks(int width, int height) {
    std::vector<bool> lit;
    unsigned state = 12345;
    for (int i = 0; i < ((width + kBlock - 1) / kBlock) * ((height + kBlock - 1) / kBlock); ++i) {
        state = state * 1103515245u + 12345u;
        lit.push_back((state >> 16) & 1);
    }
    return lit;
}

// As an X bitmap for xsetroot.
std::string BlocksBitmap(int width, int height) {
    std::ostringstream xbm;
    xbm << "#define blocks_width " << width << "\n#define blocks_height " << height
        << "\nstatic unsigned char blocks_bits[] = {\n";
    const int columns = (width + kBlock - 1) / kBlock;
    const std::vector<bool> lit = LitBlocks(width, height);
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < rowBytes; ++b) {
            unsigned byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                if (x < width && lit[static_cast<std::size_t>((y / kBlock) * columns + x / kBlock)]) byte |= 1u << bit;
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", byte);
            xbm << hex;
        }
    xbm << "};\n";
    return xbm.str();
}

// As a picture for a Wayland desktop's background.
QImage BlocksPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    const int columns = (width + kBlock - 1) / kBlock;
    const std::vector<bool> lit = LitBlocks(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, QColor(lit[static_cast<std::size_t>((y / kBlock) * columns + x / kBlock)] ? kPaintA
                                                                                                           : kPaintABack)
                                       .rgb());
    return picture;
}

// The first line of a program's output that starts with prefix, once it is there.
std::optional<std::string> WaitForLine(const fs::path& output, const std::string& prefix,
                                       std::chrono::milliseconds limit = kLineLimit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        std::istringstream in(peers::ReadText(output));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) return line;
        std::this_thread::sleep_for(peers::kPollStep);
    }
    return std::nullopt;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

QImage Load(const fs::path& jpeg) { return QImage(QString::fromStdString(jpeg.string())); }

// One user's desktop: an Xvnc screen or a sway one, an installation folder staged from the
// build, and the environment of everything started on it (its display, namespace, runtime and
// registry).
class Desktop {
public:
    Desktop() : m_dir("vqdesk-"), m_namespace(testenv::UniqueName("d")) {}
    ~Desktop() {
        Stop();
        // Named objects outlive their users (files in /dev/shm): remove this namespace's.
        const std::string prefix = "vq." + m_namespace + ".";
        std::error_code ec;
        for (fs::directory_iterator it("/dev/shm", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(prefix)) fs::remove(it->path(), ec);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // paint: xsetroot's arguments after the display.
    bool Start(QSize size, const std::vector<std::string>& paint, const peers::TestPki& pki, const peers::Broker& broker) {
        m_x = peers::Xvnc::Start(size.width(), size.height());
        if (!m_x || !m_dir.Valid()) return false;
        m_xdo.emplace(m_x->Display());
        m_input = &*m_xdo;
        std::vector<std::string> xsetroot{"xsetroot", "-display", m_x->Display()};
        xsetroot.insert(xsetroot.end(), paint.begin(), paint.end());
        if (peers::RunCommand(xsetroot, Dir() / "xsetroot.log", peers::kReadyLimit) != 0) return false;
        return Stage(pki, broker, {"DISPLAY=" + m_x->Display(), "QT_QPA_PLATFORM=xcb"});
    }
    // A Wayland desktop with background as its picture.
    bool StartWayland(QSize size, const fs::path& background, const peers::TestPki& pki, const peers::Broker& broker) {
        m_sway = peers::Sway::Start(size.width(), size.height(), background);
        if (!m_sway || !m_dir.Valid()) return false;
        m_input = &m_sway->Input();
        std::vector<std::string> env = m_sway->Env();
        env.push_back("QT_QPA_PLATFORM=wayland");
        return Stage(pki, broker, env);
    }

    // A program started in the installation folder with this desktop's environment.
    std::optional<peers::Process> Run(const std::vector<std::string>& argv, const std::string& outName) {
        std::vector<std::string> all{"/usr/bin/env", "-C", Dir().string()};
        all.insert(all.end(), argv.begin(), argv.end());
        return peers::Process::Start(all, Dir() / outName, m_env);
    }

    // The launcher, which starts the host from its folder; true once both run and the
    // launcher's window is on the screen.
    bool StartPanel() {
        m_panel = Run({(Dir() / "kxpanel").string()}, "kxpanel.out");
        if (!m_panel) return false;
        const auto running = WaitForLine(PanelOut(), "corvane: running (pid ");
        m_panelWindow = m_input->WaitForWindow("startdeck");
        return running && m_panelWindow;
    }
    // Presses a launcher button by its mnemonic; the program's window once it is up.
    std::optional<std::string> PressPanel(const std::string& keys, const std::string& windowTitle) {
        if (!m_input->Focus(*m_panelWindow) || !m_input->Key(keys)) return std::nullopt;
        return m_input->WaitForWindow(windowTitle);
    }

    // Processes started on this desktop (they carry its namespace) whose name is comm.
    std::vector<pid_t> Processes(const std::string& comm) const {
        std::vector<pid_t> pids;
        const std::string mark = "VQ_OBJECT_NAMESPACE=" + m_namespace;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const pid_t pid = std::atoi(it->path().filename().c_str());
            if (pid <= 0) continue;
            std::string name = peers::ReadText(it->path() / "comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (!comm.empty() && name != comm) continue;
            const std::string env = peers::ReadText(it->path() / "environ");
            if (env.find(std::string(1, '\0') + mark + '\0') == std::string::npos && !env.starts_with(mark + '\0'))
                continue;
            std::string stat = peers::ReadText(it->path() / "stat");
            const auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
            pids.push_back(pid);
        }
        return pids;
    }

    // Ends the launcher, then whatever else still runs with this desktop's namespace (the host,
    // and anything a program left behind), each by its pid.
    void Stop() {
        if (m_panel) m_panel->Stop();
        for (const int sig : {SIGTERM, SIGKILL}) {
            const auto left = Processes("");
            for (const pid_t pid : left) ::kill(pid, sig);
            if (left.empty() || WaitFor([&] { return Processes("").empty(); }, peers::kStopGrace)) break;
        }
    }

    bool Picture(const fs::path& jpeg) {
        if (m_x) return peers::Snapshot("127.0.0.1", m_x->Port(), jpeg, m_x->PasswordFile());
        const fs::path png = Dir() / "screen.png";
        return m_sway->Picture(png) && QImage(QString::fromStdString(png.string())).save(QString::fromStdString(jpeg.string()));
    }

    const fs::path& Dir() const { return m_dir.Path(); }
    fs::path PanelOut() const { return Dir() / "kxpanel.out"; }
    std::string PanelText() const { return peers::ReadText(PanelOut()); }
    peers::DesktopInput& Input() { return *m_input; }
    // What the sharing program's VNC server said, for telling why sharing failed.
    std::string VncServerLog() const {
        std::string text;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(Dir() / "run", ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".log") text += it->path().filename().string() + ":\n" + peers::Tail(it->path());
        return text;
    }

private:
    // The installation folder and the environment of its programs, besides display's entries.
    bool Stage(const peers::TestPki& pki, const peers::Broker& broker, std::vector<std::string> display) {
        std::stringstream files(VQ_INSTALL_FILES "|" VQ_KXPANEL);
        for (std::string file; std::getline(files, file, '|');) {
            std::error_code ec;
            fs::copy_file(file, Dir() / fs::path(file).filename(), fs::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        fs::create_directories(Dir() / "run");
        fs::create_directories(Dir() / "registry");
        testenv::WriteFile(Dir() / "qix.ini", "[Tembrix]\nLogLevel=4\nLogLimit=0\nBrokerIP=127.0.0.1\nBrokerPort=" +
                                                  std::to_string(broker.Port()) +
                                                  "\nBrokerSecurePort=" + std::to_string(broker.TlsPort()) +
                                                  "\nUserSID=0\nUserUID=0\nNetTimeout=" +
                                                  std::to_string(kNetTimeoutSeconds) + "\n");
        m_env = std::move(display);
        m_env.insert(m_env.end(), {"VQ_OBJECT_NAMESPACE=" + m_namespace,
                 "VQ_RUNTIME_DIR=" + (Dir() / "run").string(),
                 "VQ_REGISTRY_DIR=" + (Dir() / "registry").string(),
                 "LD_LIBRARY_PATH=" + Dir().string(),
                 "SSL_CERT_FILE=" + pki.Ca().string(),
                 "SSL_CERT_DIR="});
        return true;
    }


    peers::TempDir m_dir;
    std::string m_namespace;
    std::unique_ptr<peers::Xvnc> m_x;
    std::optional<peers::XdoTool> m_xdo;
    std::unique_ptr<peers::Sway> m_sway;
    peers::DesktopInput* m_input = nullptr;
    std::vector<std::string> m_env;
    std::optional<peers::Process> m_panel;
    std::optional<std::string> m_panelWindow;
};

// Types each text over a field's old one, Tab between fields and Return at the end, as a
// person fills a form from its first field.
bool FillForm(peers::DesktopInput& xdo, const std::string& window, const std::vector<std::string>& fields) {
    if (!xdo.Focus(window)) return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if ((i > 0 && !xdo.Key("Tab")) || !xdo.Replace(fields[i])) return false;
    return xdo.Key("Return");
}

int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// Until output holds line count times.
bool WaitForLines(const fs::path& output, const std::string& line, int count, std::chrono::milliseconds limit) {
    return WaitFor([&] { return CountLines(peers::ReadText(output), line) >= count; }, limit);
}

constexpr char kJoined[] = "kxdsview: joined ann";
constexpr char kWrongCode[] = "kxdsview: the session code is wrong";
constexpr std::size_t kCodeLength = 8;

// How the broker tells the viewer to reach the shared desktop.
struct SharePath {
    const char* name;
    const char* brokerPath;  // pyrn-broker's --share-path
    const char* method;      // the method the sharer is told
    bool wayland = false;    // desktop A runs on Wayland (sway) instead of X
};

void PrintTo(const SharePath& path, std::ostream* out) { *out << path.name; }

class SharingPrograms : public ::testing::TestWithParam<SharePath> {
protected:
    void SetUp() override {
        m_pki = peers::TestPki::Make();
        ASSERT_TRUE(m_pki);
        // The broker names the relay and the relay asks the broker: the relay's port comes first.
        const int relayPort = peers::FreePort();
        peers::BrokerSetup setup;
        setup.Tls(*m_pki);
        setup.Extra({"--user", kAnnUser, "--user", kBobUser, "--share-path", GetParam().brokerPath, "--relay",
                     "127.0.0.1:" + std::to_string(relayPort)});
        m_broker = peers::Broker::Start(setup);
        ASSERT_TRUE(m_broker);
        m_relay = peers::Relay::Start({"--listen", "127.0.0.1:" + std::to_string(relayPort)}, {},
                                      "http://127.0.0.1:" + std::to_string(m_broker->Port()));
        ASSERT_TRUE(m_relay);
        const fs::path bitmap = m_a.Dir() / "blocks.xbm";
        testenv::WriteFile(bitmap, BlocksBitmap(kScreenA.width(), kScreenA.height()));
        if (GetParam().wayland) {
            const fs::path png = m_a.Dir() / "blocks.png";
            ASSERT_TRUE(BlocksPicture(kScreenA.width(), kScreenA.height()).save(QString::fromStdString(png.string())));
            ASSERT_TRUE(m_a.StartWayland(kScreenA, png, *m_pki, *m_broker));
        } else {
            ASSERT_TRUE(m_a.Start(kScreenA, {"-bitmap", bitmap.string(), "-fg", kPaintA, "-bg", kPaintABack}, *m_pki,
                                  *m_broker));
        }
        ASSERT_TRUE(m_b.Start(kScreenB, {"-solid", kPaintB}, *m_pki, *m_broker));
        ASSERT_TRUE(m_a.StartPanel()) << m_a.PanelText();
        ASSERT_TRUE(m_b.StartPanel()) << m_b.PanelText();
        fs::create_directories(VQ_E2E_PICTURE_DIR);
    }
    void TearDown() override {
        m_a.Stop();
        m_b.Stop();
        if (HasFailure())
            std::printf("relay:\n%s\nbroker's sharing log:\n%s\n", peers::Tail(m_relay->LogPath()).c_str(),
                        peers::Tail(m_broker->Dir() / "sharing.log").c_str());
        // No password reaches a log or a program's output.
        for (const auto& text : {m_a.PanelText(), m_b.PanelText(), peers::ReadText(m_a.Dir() / "VqDebug.log"),
                                 peers::ReadText(m_b.Dir() / "VqDebug.log"),
                                 peers::ReadText(m_broker->Dir() / "requests.log"), peers::ReadText(m_relay->LogPath())})
            for (const char* secret : {kAnnPassword, kBobPassword}) EXPECT_EQ(text.find(secret), std::string::npos);
    }

    fs::path PicturePath(const std::string& what) const {
        return fs::path(VQ_E2E_PICTURE_DIR) / (std::string("sharing-") + GetParam().name + "-" + what + ".jpg");
    }
    // The picture viewer a person looks with reads PNG.
    void KeepAsPng(const std::string& what) const {
        fs::path png = PicturePath(what);
        Load(PicturePath(what)).save(QString::fromStdString(png.replace_extension(".png").string()));
    }
    // Pictures of both desktops until B's shows A's; the last match found.
    std::optional<peers::ScreenMatch> WaitForAOnB(const std::string& what) {
        std::optional<peers::ScreenMatch> match;
        WaitFor([&] {
            if (!m_a.Picture(PicturePath(what + "-A")) || !m_b.Picture(PicturePath(what + "-B"))) return false;
            match = peers::FindScreen(Load(PicturePath(what + "-A")), Load(PicturePath(what + "-B")));
            return match && match->share >= kShowsA;
        }, kPictureLimit);
        KeepAsPng(what + "-A");
        KeepAsPng(what + "-B");
        return match;
    }

    struct Shared {
        std::string window;  // the Share Desktop window on A
        std::string code;    // the session code, from A's clipboard
    };
    // Ann presses Share Desktop on A, signs in, and copies the session code.
    std::optional<Shared> Share() {
        auto& xdo = m_a.Input();
        const auto start = Clock::now();
        const auto window = m_a.PressPanel("alt+h", "Share Desktop");
        if (!window || !FillForm(xdo, *window, {"ann", kAnnPassword})) {
            ADD_FAILURE() << "no Share Desktop window to type into\n" << m_a.PanelText();
            return std::nullopt;
        }
        const std::string sharingAs = "kxdsshare: sharing as ann (";
        const auto sharing = WaitForLine(m_a.PanelOut(), sharingAs);
        if (!sharing) {
            if (m_a.Picture(PicturePath("not-sharing-A"))) KeepAsPng("not-sharing-A");
            ADD_FAILURE() << "not sharing\n" << m_a.PanelText() << m_a.VncServerLog();
            return std::nullopt;
        }
        EXPECT_EQ(*sharing, sharingAs + GetParam().method + ")");
        std::printf("sharing %.1f s after Alt+H\n", Seconds(Clock::now() - start));
        std::string code;
        WaitFor([&] {
            if (!xdo.Focus(*window) || !xdo.Key("alt+c")) return false;
            code = xdo.Clipboard().value_or("");
            while (!code.empty() && code.back() == '\n') code.pop_back();
            return !code.empty();
        }, kLineLimit);
        if (m_a.Picture(PicturePath("sharing-A"))) KeepAsPng("sharing-A");
        if (code.size() != kCodeLength) {
            ADD_FAILURE() << "the clipboard holds \"" << code << "\", no session code\n" << m_a.PanelText();
            return std::nullopt;
        }
        // A relay connection waiting for its viewer is nobody watching yet.
        EXPECT_EQ(m_a.PanelText().find("kxdsshare: viewers 1"), std::string::npos) << m_a.PanelText();
        return Shared{*window, code};
    }
    // Bob presses Join Desktop on B and joins Ann's desktop with code.
    bool Join(const std::string& code) {
        const auto window = m_b.PressPanel("alt+d", "Join Desktop");
        if (window && FillForm(m_b.Input(), *window, {"bob", kBobPassword, "ann", code})) return true;
        ADD_FAILURE() << "no Join Desktop window to type into\n" << m_b.PanelText();
        return false;
    }

    std::unique_ptr<peers::TestPki> m_pki;
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<peers::Relay> m_relay;
    Desktop m_a;
    Desktop m_b;
};

// Ann shares desktop A from her launcher and Bob joins it from his on desktop B: B's viewer
// shows A, and Ann's Stop closes it.
TEST_P(SharingPrograms, TheLaunchersShareDesktopAAndShowItOnDesktopB) {
    const auto shared = Share();
    ASSERT_TRUE(shared);
    // Before the join B's picture must not pass for A's, or the check below would mean nothing.
    ASSERT_TRUE(m_a.Picture(PicturePath("alone-A")) && m_b.Picture(PicturePath("alone-B")));
    const auto alone = peers::FindScreen(Load(PicturePath("alone-A")), Load(PicturePath("alone-B")));
    ASSERT_TRUE(alone);
    EXPECT_LT(alone->share, kNotA);
    KeepAsPng("alone-B");

    const auto start = Clock::now();
    ASSERT_TRUE(Join(shared->code));
    ASSERT_TRUE(WaitForLine(m_b.PanelOut(), kJoined)) << m_b.PanelText();
    const auto match = WaitForAOnB("program");
    ASSERT_TRUE(match);
    EXPECT_GE(match->share, kShowsA) << m_b.PanelText();
    std::printf("A shows on B at %d,%d (%.0f%% of its cells agree) %.1f s after Alt+D\n", match->at.x(),
                match->at.y(), 100 * match->share, Seconds(Clock::now() - start));
    EXPECT_TRUE(WaitForLine(m_a.PanelOut(), "kxdsshare: viewers 1")) << m_a.PanelText();

    // Stop: the viewer on B closes and says why; nothing of the sharing runs on either side.
    const auto stop = Clock::now();
    ASSERT_TRUE(m_a.Input().Focus(shared->window) && m_a.Input().Key("alt+t"));
    EXPECT_TRUE(WaitForLine(m_b.PanelOut(), "kxdsview: the sharer stopped sharing")) << m_b.PanelText();
    EXPECT_TRUE(WaitFor([&] { return m_b.Processes("xtigervncviewer").empty(); }, kGoneLimit));
    std::printf("the viewer on B closed %.1f s after Alt+T\n", Seconds(Clock::now() - stop));
    EXPECT_TRUE(WaitForLine(m_a.PanelOut(), "kxdsshare: stopped")) << m_a.PanelText();
    // Debian's x0vncserver is a wrapper; the scraping server itself is X0tigervnc.
    EXPECT_TRUE(WaitFor([&] {
        return m_a.Processes("X0tigervnc").empty() && m_a.Processes("x0vncserver").empty() &&
               m_a.Processes("wayvnc").empty();
    }, kGoneLimit));
    // The session code is a secret between the two: no output shows it.
    for (const auto& text : {m_a.PanelText(), m_b.PanelText()})
        EXPECT_EQ(text.find(shared->code), std::string::npos) << text;
}

// Bob mistypes the session code: he is told so and no viewer stays; he closes that window
// (its end signal, as his session's end would), opens it again and joins with the right code.
TEST_P(SharingPrograms, AWrongSessionCodeIsRefusedAndTheRightOneThenJoins) {
    const auto shared = Share();
    ASSERT_TRUE(shared);
    std::string wrong = shared->code;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    auto start = Clock::now();
    ASSERT_TRUE(Join(wrong));
    EXPECT_TRUE(WaitForLine(m_b.PanelOut(), kWrongCode)) << m_b.PanelText();
    EXPECT_TRUE(WaitFor([&] { return m_b.Processes("xtigervncviewer").empty(); }, kGoneLimit));
    std::printf("the wrong code refused and its viewer gone %.1f s after Alt+D\n", Seconds(Clock::now() - start));
    if (m_b.Picture(PicturePath("wrong-code-B"))) KeepAsPng("wrong-code-B");
    const auto firstWindow = m_b.Processes("kxdsview");
    ASSERT_EQ(firstWindow.size(), 1u) << m_b.PanelText();
    start = Clock::now();
    ::kill(firstWindow.front(), SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return m_b.Processes("kxdsview").empty(); }, kGoneLimit)) << m_b.PanelText();
    std::printf("kxdsview ended %.1f s after SIGTERM\n", Seconds(Clock::now() - start));

    const int joinedBefore = CountLines(m_b.PanelText(), kJoined);
    start = Clock::now();
    ASSERT_TRUE(Join(shared->code));
    ASSERT_TRUE(WaitForLines(m_b.PanelOut(), kJoined, joinedBefore + 1, kLineLimit))
        << m_b.PanelText() << "on A:\n" << m_a.PanelText();
    const auto match = WaitForAOnB("retry");
    ASSERT_TRUE(match);
    EXPECT_GE(match->share, kShowsA) << m_b.PanelText();
    std::printf("A shows on B %.1f s after the second Alt+D\n", Seconds(Clock::now() - start));
}

INSTANTIATE_TEST_SUITE_P(Paths, SharingPrograms,
                         ::testing::Values(SharePath{"lan", "listen-lan", "listen"}, SharePath{"relay", "relay", "dsproxy"},
                                           SharePath{"wayland_lan", "listen-lan", "listen", true},
                                           SharePath{"wayland_relay", "relay", "dsproxy", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
