// Pictures of the launcher's window and dialogs, kept in the build folder for people to look
// at, at the screen scale the test runs with (QT_SCALE_FACTOR): crisp, complete, and each
// button state drawn differently.
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <set>

#include "launcher/MainForm.h"
#include "launcher/PictureButton.h"
#include "launcher/ProgramStarter.h"
#include "launcher/RecentFilesDialog.h"
#include "launcher/StartDialog.h"
#include "tests/gui/LauncherFixture.h"
#include "tests/gui/ModalDriver.h"

namespace {

using namespace guitest;

std::string Keep(const QPixmap& picture, const std::string& name) {
    fs::create_directories(VQ_PICTURE_DIR);
    const int scale = qRound(picture.devicePixelRatio());
    const std::string path = std::string(VQ_PICTURE_DIR) + "/" + name + "@" + std::to_string(scale) + "x.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path)));
    return path;
}

// The picture has the widget's size in device pixels and is no flat fill.
void ExpectDrawn(const QPixmap& picture, QSize logical) {
    // Compares the grab in device pixels: at ratio 2, a 272x428 window must give a 544x856
    // picture.
    const qreal scale = picture.devicePixelRatio();
    EXPECT_EQ(picture.size(), logical * scale);
    const QImage image = picture.toImage();
    // Sampling every third pixel in each direction keeps the scan cheap. Requiring more than 50
    // distinct colours rules out a blank picture or a single-colour fill.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50u);
}

class LauncherPictures : public LauncherFixture {
protected:
    // The starter is built from the fixture's m_messages, which the base class has already
    // constructed.
    LauncherPictures() : m_starter(m_messages) {}
    launcher::ProgramStarter m_starter;
};

TEST_F(LauncherPictures, MainWindowAndItsButtonStates) {
    // The callback handed to the window returns no value, whatever widget it is given.
    launcher::MainForm window(m_starter, [](QWidget*) { return std::nullopt; });
    window.show();
    EXPECT_EQ(window.size(), QSize(272, 428));
    EXPECT_EQ(window.windowTitle().toStdString(), "startdeck");
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QPixmap picture = window.grab();
    ExpectDrawn(picture, window.size());
    Keep(picture, "kxpanel-main");

    launcher::PictureButton* button = window.Button("StartConf");
    EXPECT_EQ(button->geometry(), QRect(88, 72, 138, 31));
    // Normal, pressed, held down, disabled.
    std::vector<QImage> faces;
    faces.push_back(button->grab().toImage());
    // The pressed look is reset before the button is made checkable, so the third face shows only
    // the checked state.
    button->setDown(true);
    faces.push_back(button->grab().toImage());
    button->setDown(false);
    // Qt ignores setChecked on a button that is not checkable, so this line must come first.
    button->setCheckable(true);
    button->setChecked(true);
    faces.push_back(button->grab().toImage());
    button->setChecked(false);
    // The button is unchecked first, so the fourth face differs from the normal one only by being
    // disabled.
    button->setEnabled(false);
    faces.push_back(button->grab().toImage());
    // Four faces give six pairs; the message names the two indices of any pair that looks alike.
    for (std::size_t i = 0; i < faces.size(); ++i)
        for (std::size_t j = i + 1; j < faces.size(); ++j) EXPECT_NE(faces[i], faces[j]) << i << " " << j;
}

TEST_F(LauncherPictures, StartDialog) {
    launcher::StartDialog dialog(nullptr);
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(349, 173));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Start A Conference");
    const QPixmap picture = dialog.grab();
    ExpectDrawn(picture, dialog.size());
    Keep(picture, "kxpanel-start-dialog");
}

TEST_F(LauncherPictures, RecentFilesDialog) {
    WriteRecentFiles({{"File1", "/home/ana/Projects/Q3 plan/kickoff slides.ppt"},
                      {"File2", "/home/ana/Drawings/bracket-rev-C.dwg"},
                      {"File3", "/home/ana/Reports/site survey 2026.pdf"},
                      {"File4", "/home/ana/board notes.kx"}});
    launcher::RecentFilesDialog dialog(nullptr);
    QPixmap picture;
    // Registered before Execute, because Execute blocks in the dialog's own event loop. The
    // callback runs inside that loop: it selects the second entry, grabs the shown dialog, then
    // cancels so that Execute returns.
    OnModal<launcher::RecentFilesDialog>([&](launcher::RecentFilesDialog* shown) {
        shown->List()->setCurrentRow(1);
        picture = shown->grab();
        shown->CancelButton()->click();
    });
    dialog.Execute();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "most recently used");
    ExpectDrawn(picture, dialog.size());
    Keep(picture, "kxpanel-recent-files");
}

}  // namespace
