// The desktop-sharing windows in process: the failures they tell before anything is sent, and
// kxdsshare's window sharing a real X desktop (Xvnc) through a real corvane and broker, seen by
// a VNC client at the path the host server handed over.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "runtime/Flavor.h"
#include "sharing/common/AnswerTexts.h"
#include "sharing/common/RememberedName.h"
#include "sharing/common/SessionCode.h"
#include "sharing/kxdsshare/ShareWindow.h"
#include "sharing/kxdsview/JoinWindow.h"
#include "tests/e2e/Installation.h"
#include "tests/peer/VncPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kAnn[] = "ann:pw-Ann-3390:Ann";
constexpr char kPassword[] = "pw-Ann-3390";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Far above the channel's time-out of the staged installation (10 s and its margin).
constexpr int kSessionLimitMs = 40'000;

template <typename T>
T* Child(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QString Status(QWidget& window) { return Child<QLabel>(window, "status")->text(); }

void KeepPicture(QWidget& window, const std::string& name) {
    fs::create_directories(VQ_PICTURE_DIR);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(VQ_PICTURE_DIR) + "/" + name + ".png")));
}

// The pids of running programs whose arguments include all of args.
std::vector<pid_t> Processes(const std::vector<std::string>& args) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::vector<std::string> words;
        std::stringstream line(peers::ReadText(entry.path() / "cmdline"));
        for (std::string word; std::getline(line, word, '\0');) words.push_back(word);
        if (std::all_of(args.begin(), args.end(),
                        [&](const auto& a) { return std::find(words.begin(), words.end(), a) != words.end(); }))
            found.push_back(std::stoi(name));
    }
    return found;
}

// The pids of running programs started from the file at path.
std::vector<pid_t> Running(const fs::path& path) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ec) == path) found.push_back(std::stoi(name));
    }
    return found;
}

// A form filled and sent as a person would: the fields typed, Return in the last one.
void Fill(QWidget& window, const std::vector<std::pair<const char*, QString>>& fields) {
    for (const auto& [name, text] : fields) {
        QLineEdit* field = Child<QLineEdit>(window, name);
        field->clear();
        QTest::keyClicks(field, text);
    }
    QTest::keyClick(Child<QLineEdit>(window, fields.back().first), Qt::Key_Return);
}

// Each window refuses to start, and says why, when something it needs is missing or a value
// cannot be sent; nothing runs afterwards.
TEST(SharingWindows, TellWhatKeepsThemFromStarting) {
    testenv::ScopedWorkDir work;
    testenv::ScopedEnv registry("VQ_REGISTRY_DIR", (work.path() / "registry").string());
    const fs::path emptyDir = work.path() / "bin";
    fs::create_directories(emptyDir);
    struct Case {
        const char* what;
        bool share;  // kxdsshare's window, else kxdsview's
        const char* user;
        const char* alias;
        const char* display;
        const char* wayland;
        bool noPrograms;
        const char* expected;
    };
    const Case cases[] = {
        {"no VNC server", true, "ann", "", ":99", "", true, "install the package tigervnc-scraping-server"},
        {"no viewer", false, "bob", "ann", ":99", "", true, "install the package tigervnc-viewer"},
        {"no display", true, "ann", "", "", "", false, "no display is set"},
        {"no VNC server on Wayland", true, "ann", "", ":99", "wayland-0", true, "install the package wayvnc"},
        {"viewer without display", false, "bob", "ann", "", "wayland-0", false, "needs an X11 session"},
        {"& in the user name", true, "a&b", "", ":99", "", false, "The user name cannot hold"},
        {"= in the user name", false, "a=b", "ann", ":99", "", false, "The user name cannot hold"},
        {"& in the alias", false, "bob", "a&n", ":99", "", false, "The alias cannot hold"},
        {"no user name", true, "", "", ":99", "", false, "Enter your user name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScopedEnv display("DISPLAY", c.display);
        testenv::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        std::optional<testenv::ScopedEnv> path;
        if (c.noPrograms) path.emplace("PATH", emptyDir.string());
        std::unique_ptr<QWidget> window;
        if (c.share) window = std::make_unique<sharing::ShareWindow>();
        else window = std::make_unique<sharing::JoinWindow>();
        window->show();
        std::vector<std::pair<const char*, QString>> fields{{"user", c.user}, {"password", "pw"}};
        if (!c.share) fields.insert(fields.end(), {{"alias", c.alias}, {"code", "ABCD2345"}});
        Fill(*window, fields);
        EXPECT_TRUE(Status(*window).contains(c.expected)) << Status(*window).toStdString();
        const bool idle = c.share ? static_cast<sharing::ShareWindow&>(*window).Idle()
                                  : static_cast<sharing::JoinWindow&>(*window).Idle();
        EXPECT_TRUE(idle);
        if (std::string_view(c.what) == "no viewer") KeepPicture(*window, "kxdsview-refused");
    }
    // Nothing was started, so no password file was left either.
    EXPECT_TRUE(Processes({"-display", ":99", "-localhost"}).empty());
    EXPECT_FALSE(fs::exists(work.path() / "run" / "kxdsshare") && !fs::is_empty(work.path() / "run" / "kxdsshare"));
}

class ShareWindowOnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        m_desktop = peers::Xvnc::Start(kWidth, kHeight);
        ASSERT_TRUE(m_desktop);
        ASSERT_TRUE(m_install.Stage({kAnn}, 10));
        ASSERT_TRUE(m_install.StartCorvane()) << peers::ReadText(m_install.Dir() / "corvane.out");
        m_display.emplace("DISPLAY", m_desktop->Display());
        m_registry.emplace("VQ_REGISTRY_DIR", (m_install.Dir() / "registry").string());
    }
    void TearDown() override {
        if (m_install.Corvane().Alive()) {
            m_install.Corvane().Signal(SIGTERM);
            EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
        }
    }

    // Shares as ann; the session code shown, or none.
    std::optional<std::string> Share(sharing::ShareWindow& window) {
        Fill(window, {{"user", "ann"}, {"password", kPassword}});
        if (!QTest::qWaitFor([&] { return !window.Offset().empty() || window.Idle(); }, kSessionLimitMs) ||
            window.Offset().empty()) {
            ADD_FAILURE() << Status(window).toStdString();
            return std::nullopt;
        }
        const QString prefix = "Session code: ";
        const QString shown = Child<QLabel>(window, "code")->text();
        if (!shown.startsWith(prefix)) return std::nullopt;
        return shown.mid(prefix.size()).toStdString();
    }

    bool Stop(sharing::ShareWindow& window) {
        Child<QPushButton>(window, "stop")->click();
        return QTest::qWaitFor([&] { return window.Idle(); }, kSessionLimitMs);
    }

    std::unique_ptr<peers::Xvnc> m_desktop;
    e2e::Installation m_install;
    std::optional<testenv::ScopedEnv> m_display;
    std::optional<testenv::ScopedEnv> m_registry;
};

// Share: a VNC client at the path the host server handed over sees the desktop with the
// session code; Stop ends x0vncserver, removes its password file and gives the slot back.
TEST_F(ShareWindowOnADesktop, AViewerAtTheHandedPathSeesTheDesktopUntilStop) {
    sharing::ShareWindow window;
    window.show();
    KeepPicture(window, "kxdsshare-form");
    const auto code = Share(window);
    ASSERT_TRUE(code);
    EXPECT_EQ(window.Offset(), "0");
    ASSERT_EQ(code->size(), sharing::SessionCode::kLength);
    for (char c : *code) EXPECT_NE(sharing::SessionCode::kAlphabet.find(c), std::string_view::npos) << *code;
    EXPECT_EQ(Child<QLabel>(window, "alias")->text(), "Alias: ann");
    EXPECT_EQ(Child<QLabel>(window, "viewers")->text(), "Viewers: 0");
    EXPECT_EQ(sharing::RememberedUserName(), "ann");
    Child<QPushButton>(window, "copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *code);
    KeepPicture(window, "kxdsshare-sharing");

    const std::vector<std::string> server{"-display", m_desktop->Display(), "-localhost"};
    const auto servers = Processes(server);
    ASSERT_EQ(servers.size(), 1u);
    const fs::path codeFile = m_install.Dir() / "code.passwd";
    ASSERT_TRUE(peers::MakeVncPasswordFile(codeFile, *code));
    auto viewer =
        m_install.StartProgram({VQ_KXDS, "connect", "--alias", "ann", "--listen", "127.0.0.1:0"}, "viewer.out");
    ASSERT_TRUE(viewer);
    std::optional<int> viewerPort;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::string out = peers::ReadText(m_install.Dir() / "viewer.out");
        const auto at = out.find("listening 127.0.0.1:");
        if (at != std::string::npos) viewerPort = std::atoi(out.c_str() + at + std::strlen("listening 127.0.0.1:"));
        return viewerPort.has_value();
    }, kSessionLimitMs)) << peers::ReadText(m_install.Dir() / "viewer.out");
    const fs::path picture = fs::path(VQ_PICTURE_DIR) / "kxdsshare-seen.jpg";
    ASSERT_TRUE(peers::Snapshot("127.0.0.1", *viewerPort, picture, codeFile));
    EXPECT_EQ(peers::JpegSize(picture), (peers::ImageSize{kWidth, kHeight}));
    const auto viewerRun = m_install.Finish(viewer, "viewer.out");
    EXPECT_EQ(viewerRun.exitCode, 0) << viewerRun.output;

    ASSERT_TRUE(Stop(window)) << Status(window).toStdString();
    EXPECT_EQ(Status(window), "Sharing stopped.");
    EXPECT_EQ(::kill(servers.front(), 0), -1);
    EXPECT_TRUE(Processes(server).empty());
    const fs::path privateDir = m_install.Dir() / "run" / "kxdsshare";
    for (const auto& entry : fs::directory_iterator(privateDir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("passwd-")) << entry.path();

    // The slot came back: the next share is handed the same one, and the name is remembered.
    EXPECT_EQ(Child<QLineEdit>(window, "user")->text(), "ann");
    ASSERT_TRUE(Share(window));
    EXPECT_EQ(window.Offset(), "0");
    ASSERT_TRUE(Stop(window));
    EXPECT_TRUE(Processes(server).empty());

    // The code and the password stay out of every log.
    for (const auto& log : {m_install.DebugLog(), peers::ReadText(m_install.Broker().Dir() / "requests.log"),
                            peers::ReadText(privateDir / "x0vncserver.log")}) {
        EXPECT_EQ(log.find(*code), std::string::npos);
        EXPECT_EQ(log.find(kPassword), std::string::npos);
    }
}

// kxdsshare as a program, with the host server not running: it starts the host server from
// its own folder. Then the desktop session ends under it (its X server goes): the program
// ends, and the shared desktop is released on the way out: no VNC server stays, the slot is free.
TEST_F(ShareWindowOnADesktop, TheEndOfTheDesktopSessionReleasesTheSharedDesktop) {
    m_install.Corvane().Signal(SIGTERM);
    ASSERT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0);
    const std::string display = m_desktop->Display();
    auto share = m_install.StartProgram({(m_install.Dir() / "kxdsshare").string()}, "share.out",
                                        {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display});
    ASSERT_TRUE(share);
    // Signed in as its user would: the window gets the keyboard (no window manager gives it),
    // the fields are typed, Tab between them, Return in the password field shares.
    const fs::path xdoLog = m_install.Dir() / "xdotool.log";
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return peers::RunCommand(args, xdoLog, 20s) == 0;
    };
    ASSERT_TRUE(xdo({"search", "--sync", "--onlyvisible", "--name", "^Share Desktop$", "windowraise", "windowfocus",
                     "--sync"}))
        << peers::ReadText(xdoLog);
    for (const auto& step : std::vector<std::vector<std::string>>{{"type", "--delay", "30", "ann"},
                                                                 {"key", "Tab"},
                                                                 {"type", "--delay", "30", kPassword},
                                                                 {"key", "Return"}})
        ASSERT_TRUE(xdo(step)) << peers::ReadText(xdoLog);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return peers::ReadText(m_install.Dir() / "share.out").find("kxdsshare: sharing as ann (listen)") !=
               std::string::npos;
    }, kSessionLimitMs)) << peers::ReadText(m_install.Dir() / "share.out");
    const std::vector<std::string> server{"-display", display, "-localhost"};
    ASSERT_EQ(Processes(server).size(), 1u);

    m_desktop.reset();
    ASSERT_TRUE(share->WaitExit(std::chrono::milliseconds(kSessionLimitMs)))
        << peers::ReadText(m_install.Dir() / "share.out");
    EXPECT_TRUE(Processes(server).empty());
    EXPECT_NE(peers::ReadText(m_install.Dir() / "share.out").find("kxdsshare: stopped"), std::string::npos);
    // Released already: a second release is refused.
    const auto release = m_install.Kxds({"stophosting", "0"});
    EXPECT_NE(release.output.find("500"), std::string::npos) << release.output;

    // The host server kxdsshare started is ended here, as the test's own would be.
    const auto hosts = Running(m_install.Dir() / "corvane");
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts.front(), SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Running(m_install.Dir() / "corvane").empty(); }, kSessionLimitMs));
}

// The join window's form, for a person to look at.
TEST(SharingWindows, APeersAnswerReadsAsPlainText) {
    const struct {
        std::int32_t status;
        const char* text;
        const char* shown;
    } cases[] = {
        {403, "vqstatus=403 refused%0D%0A&origin=dsproxy\n\n", "Joining failed: the relay answered 403 refused."},
        {500, "vqstatus=500&origin=corvane&result=connect%20failed%1B[2J\n\n",
         "Joining failed: the host server could not make the connection (500: connect failed [2J)."},
        {404, "vqstatus=404&origin=broker\n\n", "Joining was refused by the broker (404)."},
    };
    for (const auto& c : cases) {
        kxds::Reply reply;
        reply.outcome = kxds::Reply::Outcome::Answered;
        reply.status = c.status;
        reply.text = c.text;
        EXPECT_EQ(sharing::ReplyFailureText("Joining", reply), c.shown);
    }
}

TEST(SharingWindows, JoinFormPicture) {
    testenv::ScopedWorkDir work;
    testenv::ScopedEnv registry("VQ_REGISTRY_DIR", (work.path() / "registry").string());
    sharing::RememberUserName("bob");
    sharing::JoinWindow window;
    window.show();
    EXPECT_EQ(Child<QLineEdit>(window, "user")->text(), "bob");
    KeepPicture(window, "kxdsview-form");
}

}  // namespace
