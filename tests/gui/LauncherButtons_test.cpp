// The launcher's buttons: each starts its program with its command line, the document
// buttons through the start dialog, the open-file dialog and the recent-file list.
#include <unistd.h>

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <sstream>

#include "launcher/MainForm.h"
#include "launcher/OpenFilesDialog.h"
#include "launcher/PictureButton.h"
#include "launcher/ProgramStarter.h"
#include "launcher/RecentFilesDialog.h"
#include "launcher/StartDialog.h"
#include "tests/gui/LauncherFixture.h"
#include "tests/gui/ModalDriver.h"

namespace {

using namespace guitest;
using launcher::MainForm;
using launcher::PictureButton;
using launcher::RecentFilesDialog;
using launcher::StartDialog;
using Argv = std::vector<std::string>;

// Children of this process that have ended but were never reaped.
int ZombieChildren() {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only process folders in /proc have all-digit names; every other entry is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testenv::ReadFile(entry.path() / "stat");
        // The command name sits in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last ')': first the state letter, then the parent's process id.
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state == 'Z') ++zombies;
    }
    return zombies;
}

// A recent file whose path holds spaces, double quotes and an apostrophe: it must reach the stub
// as one unchanged argument, so any splitting or quoting on the way shows up in the record.
constexpr char kRecentName[] = "/home/u/Q3 \"final\" plan's.kx";

class LauncherButtons : public LauncherFixture {
protected:
    // m_messages belongs to the base fixture, which is built first, so the starter can take it
    // here; File1 is the awkward path above and File2 a plain one.
    LauncherButtons() : m_starter(m_messages) {
        WriteRecentFiles({{"File1", kRecentName}, {"File2", "/home/u/other.kx"}});
    }

    std::unique_ptr<MainForm> MakeWindow(std::optional<std::vector<std::string>> picked) {
        auto window = std::make_unique<MainForm>(m_starter, [picked](QWidget*) { return picked; });
        window->show();
        return window;
    }

    // Clicks a harmless button and waits for it, so that anything an earlier action started
    // has been recorded before its absence is checked.
    std::vector<Argv> StartsBeforeSentinel(MainForm& window) {
        const std::size_t before = Started().size();
        window.Button("kXmsg")->click();
        // One more record than before must arrive; the sentinel's own record is expected last and
        // dropped, leaving what the earlier actions started.
        auto runs = WaitForStarts(before + 1);
        EXPECT_EQ(runs.back(), Argv{"kxmsg"});
        runs.pop_back();
        return runs;
    }

    // Shared by every window a test makes; it reports failures through m_messages and tracks the
    // programs it started in Children().
    launcher::ProgramStarter m_starter;
};

TEST_F(LauncherButtons, PlainButtonsStartTheirProgramsAndThePage) {
    auto window = MakeWindow(std::nullopt);
    const std::vector<std::pair<std::string, Argv>> cases = {
        {"JoinConf", {"kx", "-J"}},
        {"ShareDesktop", {"kxdsshare"}},
        {"JoinDesktop", {"kxdsview"}},
        {"kXmsg", {"kxmsg"}},
        {"OnlineTraining", {"xdg-open", launcher::kTrainingPage}},
    };
    // Records accumulate in click order, so after the click at index i there are i + 1 of them and
    // the newest is at index i.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        window->Button(cases[i].first)->click();
        const auto runs = WaitForStarts(i + 1);
        ASSERT_EQ(runs.size(), i + 1) << cases[i].first;
        EXPECT_EQ(runs[i], cases[i].second) << cases[i].first;
    }
    // None of these buttons may produce a message to the user.
    EXPECT_TRUE(m_messages.shown.empty());
    // Each program is reaped as soon as it ends, not at the next button press.
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (m_starter.Children().Running() > 0 && std::chrono::steady_clock::now() < end) Pump(20ms);
    // The loop above pumps events until no child counts as running or kWaitLimit passes; then none
    // may be left, and /proc must show no unreaped child of this process.
    EXPECT_EQ(m_starter.Children().Running(), 0u);
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(LauncherButtons, TheDesktopsOpenerSaysWhenNoBrowserShowsThePage) {
    // The real xdg-open, outside any desktop, with the browser it is told to use.
    RemoveStub("xdg-open");
    AddStub("browser");
    testenv::ScopedEnv path("PATH", m_bin.string() + ":/usr/bin:/bin");
    testenv::ScopedEnv display("DISPLAY", "");
    testenv::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    testenv::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    testenv::ScopedEnv session("DESKTOP_SESSION", "");
    testenv::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
    struct Case {
        const char* browser;
        std::vector<std::string> messages;
        std::vector<Argv> started;
    };
    const Case cases[] = {
        {"no-such-browser",
         {"error: No application is associated with web pages: no web browser was found to open the page."},
         {}},
        {"browser", {}, {{"browser", launcher::kTrainingPage}}},
    };
    auto window = MakeWindow(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        // no-such-browser names a program that does not exist; browser is the stub, which records
        // its start.
        testenv::ScopedEnv browser("BROWSER", c.browser);
        // Each case begins with no records and no messages.
        fs::remove(m_records);
        m_messages.shown.clear();
        window->Button("OnlineTraining")->click();
        // The window goes on while the opener works; its outcome arrives when it ends.
        EXPECT_TRUE(m_messages.shown.empty());
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (m_starter.Children().Running() > 0 && std::chrono::steady_clock::now() < end) Pump(20ms);
        // Once the opener has ended, its failure reaches the user as exactly this error, or as
        // nothing when the browser ran.
        EXPECT_EQ(m_messages.shown, c.messages);
        // The sentinel makes sure a browser start, if any, is already recorded before the list is
        // compared.
        EXPECT_EQ(StartsBeforeSentinel(*window), c.started);
    }
}

// How the recent-file dialog is answered; OpenWithNothingSelected clicks Open without setting a
// current row.
enum class RecentAnswer { OpenFirst, OpenWithNothingSelected, Cancel };

// choice is one of launcher's kChoice values for the start dialog; pickerCancels makes the file
// picker return nullopt; recent matters only when choice is kChoiceRecentFile.
struct DocumentCase {
    const char* name;
    const char* button;
    int choice;
    bool pickerCancels;
    RecentAnswer recent;
    Argv expected;  // empty: nothing is started
};

TEST_F(LauncherButtons, DocumentButtonsBuildTheConferenceCommandLine) {
    // Paths with spaces, quotes, a semicolon and $(id): each must reach the stub as one unchanged
    // argument, which a command line passed through a shell would break.
    const std::string a = (Dir() / "first doc.kx").string();
    const std::string b = (Dir() / "say \"hi\"; $(id).pdf").string();
    const std::string c = (Dir() / "it's.doc").string();
    const DocumentCase cases[] = {
        {"conference with three files", "StartConf", launcher::kChoiceFiles, false, {}, {"kx", "-S", a, b, c}},
        {"conference on the whiteboard", "StartConf", launcher::kChoiceWhiteboard, false, {}, {"kx", "-S"}},
        {"conference with a recent file", "StartConf", launcher::kChoiceRecentFile, false, RecentAnswer::OpenFirst,
         {"kx", "-S", kRecentName}},
        {"view three files", "ViewMarkup", launcher::kChoiceFiles, false, {}, {"kx", a, b, c}},
        {"view the whiteboard", "ViewMarkup", launcher::kChoiceWhiteboard, false, {}, {"kx", "-W"}},
        {"view a recent file", "ViewMarkup", launcher::kChoiceRecentFile, false, RecentAnswer::OpenFirst,
         {"kx", kRecentName}},
        {"start dialog cancelled", "StartConf", launcher::kChoiceCancel, false, {}, {}},
        {"open-file dialog cancelled", "ViewMarkup", launcher::kChoiceFiles, true, {}, {}},
        {"recent list cancelled", "StartConf", launcher::kChoiceRecentFile, false, RecentAnswer::Cancel, {}},
        {"Open with nothing selected", "ViewMarkup", launcher::kChoiceRecentFile, false,
         RecentAnswer::OpenWithNothingSelected, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(m_records);
        // A new window for each case, its picker answering with a, b and c unless the case cancels
        // it.
        auto window = MakeWindow(test.pickerCancels ? std::nullopt : std::optional(std::vector{a, b, c}));
        // The handler is set up before the click that opens the start dialog, and answers the
        // dialog once it is shown.
        OnModal<StartDialog>([&](StartDialog* dialog) {
            if (test.choice == launcher::kChoiceRecentFile) {
                // Likewise the recent-file handler is set before RecentlyUsedButton opens that
                // dialog; OpenFirst picks row 0, which is File1, kRecentName.
                OnModal<RecentFilesDialog>([&](RecentFilesDialog* recent) {
                    if (test.recent == RecentAnswer::OpenFirst) recent->List()->setCurrentRow(0);
                    if (test.recent == RecentAnswer::Cancel) recent->CancelButton()->click();
                    else recent->OpenButton()->click();
                });
            }
            switch (test.choice) {
                case launcher::kChoiceFiles: dialog->OpenFileButton()->click(); break;
                case launcher::kChoiceWhiteboard: dialog->WhiteboardButton()->click(); break;
                case launcher::kChoiceRecentFile: dialog->RecentlyUsedButton()->click(); break;
                // kChoiceCancel, and any other value, closes the start dialog with Escape.
                default: QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        window->Button(test.button)->click();
        // An empty expectation is checked through the sentinel so that a late start would still be
        // caught; m_records was removed for this case, so WaitForStarts(1) holds only its own
        // starts.
        if (test.expected.empty()) EXPECT_TRUE(StartsBeforeSentinel(*window).empty());
        else EXPECT_EQ(WaitForStarts(1), std::vector<Argv>{test.expected});
    }
    EXPECT_TRUE(m_messages.shown.empty());
}

TEST_F(LauncherButtons, TheOpenFileDialogOffersConferenceFilesAndReturnsTheChosenOne) {
    testenv::WriteFile(Dir() / "board notes.kx", "x");
    auto window = std::make_unique<MainForm>(m_starter, &launcher::PickConferenceFiles);
    window->show();
    std::string filter;
    OnModal<StartDialog>([&](StartDialog* dialog) {
        OnModal<QFileDialog>([&](QFileDialog* files) {
            // Recorded inside the handler and compared once the dialog has closed.
            filter = files->nameFilters().join("|").toStdString();
            EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
            files->setDirectory(QString::fromStdString(Dir().string()));
            files->selectFile("board notes.kx");
            // Called through QDialog, where accept is public; being virtual, the call still
            // reaches QFileDialog's own accept.
            static_cast<QDialog*>(files)->accept();
        });
        dialog->OpenFileButton()->click();
    });
    window->Button("StartConf")->click();
    const auto runs = WaitForStarts(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (Argv{"kx", "-S", (Dir() / "board notes.kx").string()}));
    EXPECT_EQ(filter,
              "Conference files (*.kx *.cbs *.doc *.xls *.ppt *.pdf *.tif *.gif *.jpg *.png *.tga *.bmp *.cgm *.hpg "
              "*.plt *.dxf *.dwg *.dwf *.stl *.wrl *.igs *.o2c *.gtf *.3ds *.gts)");
}

TEST_F(LauncherButtons, AProgramThatCannotStartShowsTheSystemsTextAndChangesNothing) {
    // Without these stubs, nothing on PATH answers to kxdsshare or xdg-open.
    RemoveStub("kxdsshare");
    RemoveStub("xdg-open");
    auto window = MakeWindow(std::nullopt);
    window->Button("ShareDesktop")->click();
    window->Button("OnlineTraining")->click();
    // One error per failed start, each the system's text for a missing file.
    EXPECT_EQ(m_messages.shown, (std::vector<std::string>{"error: No such file or directory",
                                                          "error: No such file or directory"}));
    // The failures leave the window up, and another button still starts its program.
    EXPECT_TRUE(window->isVisible());
    window->Button("JoinDesktop")->click();
    EXPECT_EQ(WaitForStarts(1), std::vector<Argv>{{"kxdsview"}});
}

TEST_F(LauncherButtons, KeyboardReachesEveryButtonInOrderAndByMnemonic) {
    auto window = MakeWindow(std::nullopt);
    // The window is made active first so that key clicks reach the focused widget.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<std::pair<std::string, std::string>> order = {
        {"StartConf", "StartConf"},       {"JoinConf", "JoinConf"},         {"ViewMarkup", "ViewDoc"},
        {"ShareDesktop", "Share Desktop"}, {"JoinDesktop", "Join Desktop"}, {"kXmsg", "Show Contacts"},
        {"OnlineTraining", "Online Training"},
    };
    // Focus starts on StartConf; each pass checks the button's accessible name, a non-empty tool
    // tip and that focus is on it, then Tab moves on to the next button in the listed order.
    window->Button("StartConf")->setFocus();
    for (const auto& [name, caption] : order) {
        PictureButton* button = window->Button(name);
        EXPECT_EQ(button->accessibleName().toStdString(), caption);
        EXPECT_FALSE(button->toolTip().isEmpty()) << name;
        EXPECT_EQ(QApplication::focusWidget(), button) << name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Alt+J starts JoinConf's program through its mnemonic.
    QTest::keyClick(window.get(), Qt::Key_J, Qt::AltModifier);
    EXPECT_EQ(WaitForStarts(1), (std::vector<Argv>{{"kx", "-J"}}));
    // Return on the kXmsg button presses it too; records accumulate, so its start follows the
    // first.
    QTest::keyClick(window->Button("kXmsg"), Qt::Key_Return);
    EXPECT_EQ(WaitForStarts(2), (std::vector<Argv>{{"kx", "-J"}, {"kxmsg"}}));
}

}  // namespace
