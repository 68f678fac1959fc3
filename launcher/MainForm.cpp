/*
 * Builds the launcher's fixed-size main window from the kButtons table: each row becomes a picture
 * button, stored by name and wired to its action. JoinConf, ShareDesktop, JoinDesktop and kXmsg
 * start a program through the shared ProgramStarter, and OnlineTraining opens the training page.
 * StartConf and ViewMarkup first run the start dialog, then a file picker or the recent-files
 * dialog, and build the command from the choice. The background is drawn from an SVG on each
 * paint.
 */
#include "launcher/MainForm.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <array>
#include <filesystem>

#include "launcher/Messages.h"
#include "launcher/PictureButton.h"
#include "launcher/ProgramStarter.h"
#include "launcher/RecentFilesDialog.h"
#include "launcher/StartDialog.h"
#include "launcher/SvgPicture.h"

namespace launcher {

namespace {

// The background starts 7 pixels left of the window's edge, so its leftmost strip is clipped.
constexpr QRect kBackground(-7, 0, 283, 432);
constexpr int kButtonLeft = 88;
constexpr QSize kButtonSize(138, 31);
constexpr int kCaptionPixels = 13;
// Each size is rendered separately from the SVG, so the icon stays sharp at every size the system
// asks for.
constexpr std::array kIconSizes = {16, 24, 32, 48, 64, 128, 256};

struct ButtonRow {
    const char* name;
    int top;
    const char* caption;  // "&" marks the mnemonic
    const char* tip;
};

// Top to bottom, which is also the tab order.
constexpr std::array<ButtonRow, 7> kButtons = {{
    {"StartConf", 72, "&StartConf", "Start a conference with documents or the whiteboard"},
    {"JoinConf", 103, "&JoinConf", "Join a conference you were invited to"},
    {"ViewMarkup", 135, "&ViewDoc", "Open documents for viewing"},
    {"ShareDesktop", 207, "S&hare Desktop", "Share your desktop with others"},
    {"JoinDesktop", 238, "Join &Desktop", "Join a desktop someone shares"},
    {"kXmsg", 311, "Show &Contacts", "Show your contact list"},
    {"OnlineTraining", 382, "&Online Training", "Open the online training in your web browser"},
}};

// All seven buttons share these four state pictures.
const PictureButton::Pictures kButtonPictures = {
    ":/kxpanel/button-normal.svg",
    ":/kxpanel/button-disabled.svg",
    ":/kxpanel/button-pressed.svg",
    ":/kxpanel/button-down.svg",
};

QIcon LauncherIcon() {
    QIcon icon;
    for (int size : kIconSizes) icon.addPixmap(SvgPicture(":/kxpanel/kxpanel.svg", QSize(size, size), 1.0));
    return icon;
}

}  // namespace

// CustomizeWindowHint drops the default frame hints, so the frame offers only the title, system
// menu, minimise and close, with no maximise.
MainForm::MainForm(ProgramStarter& starter, FilePicker pickFiles)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_starter(starter),
      m_pickFiles(std::move(pickFiles)) {
    setObjectName("MainForm");
    setWindowTitle(kApplicationTitle);
    setWindowIcon(LauncherIcon());
    setFixedSize(kWidth, kHeight);
    // Tips then show even while the window is not active.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    QFont captionFont("Arial");
    captionFont.setPixelSize(kCaptionPixels);
    // Every button sits at x 88 and is 138 by 31 pixels; JoinConf's top of 103 is StartConf's 72
    // plus 31, so the two touch.
    for (const auto& row : kButtons) {
        auto* button = new PictureButton(row.caption, kButtonPictures, this);
        button->setObjectName(row.name);
        button->setGeometry(QRect(QPoint(kButtonLeft, row.top), kButtonSize));
        button->setFont(captionFont);
        button->setToolTip(row.tip);
        button->setAccessibleDescription(row.tip);
        // The connections below look buttons up by these names.
        m_buttons[row.name] = button;
    }
    // The two document buttons go through the start dialog; the others start their program at
    // once.
    connect(Button("StartConf"), &QAbstractButton::clicked, this, [this] { DocumentClick(DocumentButton::StartConf); });
    connect(Button("ViewMarkup"), &QAbstractButton::clicked, this,
            [this] { DocumentClick(DocumentButton::ViewMarkup); });
    connect(Button("JoinConf"), &QAbstractButton::clicked, this, [this] { Start(JoinConferenceCommand()); });
    connect(Button("ShareDesktop"), &QAbstractButton::clicked, this, [this] { Start({kShareDesktopProgram, {}}); });
    connect(Button("JoinDesktop"), &QAbstractButton::clicked, this, [this] { Start({kJoinDesktopProgram, {}}); });
    connect(Button("kXmsg"), &QAbstractButton::clicked, this, [this] { Start({kContactsProgram, {}}); });
    connect(Button("OnlineTraining"), &QAbstractButton::clicked, this,
            [this] { m_starter.OpenPage(this, kTrainingPage); });

    // Made after the window, hidden until used, kept for the whole run.
    m_startDialog = new StartDialog(this);
    m_recentFiles = new RecentFilesDialog(this);

    // The window is centred on the primary screen's available area; without a primary screen it
    // stays where it was placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(0, 0), size());
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }
}

PictureButton* MainForm::Button(const std::string& name) const {
    const auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

void MainForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Rendering at the device pixel ratio keeps the background sharp on high-DPI screens.
    painter.drawPixmap(kBackground.topLeft(), SvgPicture(":/kxpanel/background.svg", kBackground.size(),
                                                         devicePixelRatioF()));
}

void MainForm::Start(const LaunchCommand& command) {
    m_starter.Start(this, command);
}

void MainForm::DocumentClick(DocumentButton button) {
    // A cancel choice or any unknown code goes to the default branch and starts nothing.
    switch (m_startDialog->Execute()) {
        case kChoiceFiles: {
            std::error_code ec;
            // The working folder is saved so that it can be set back after the file picker.
            const auto before = std::filesystem::current_path(ec);
            const auto files = m_pickFiles(this);
            if (!files || files->empty()) return;
            // Set back only when the folder could be read, and before the command starts.
            if (!ec) std::filesystem::current_path(before, ec);
            Start(FilesCommand(button, *files));
            return;
        }
        case kChoiceWhiteboard:
            Start(WhiteboardCommand(button));
            return;
        case kChoiceRecentFile: {
            const std::string file = m_recentFiles->Execute();
            // An empty name means no recent file was chosen.
            if (!file.empty()) Start(RecentFileCommand(button, file));
            return;
        }
        default:
            return;
    }
}

}  // namespace launcher
