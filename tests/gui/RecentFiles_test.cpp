// The recent-files dialog: which registry values it lists, and how it sizes itself to them and to
// the screen.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include "launcher/RecentFilesDialog.h"
#include "tests/gui/LauncherFixture.h"
#include "tests/gui/ModalDriver.h"

namespace {

using namespace guitest;
using launcher::RecentFilesDialog;

// The names the dialog holds, as stored, whatever it shows of them.
std::vector<std::string> Listed(const RecentFilesDialog& dialog) {
    // Reads kNameRole rather than the item text, so a name shortened for display still compares as
    // stored.
    std::vector<std::string> names;
    for (int i = 0; i < dialog.List()->count(); ++i)
        names.push_back(dialog.List()->item(i)->data(RecentFilesDialog::kNameRole).toByteArray().toStdString());
    return names;
}

// Shows the dialog once and closes it; the name it returned.
std::string ExecuteAndCancel(RecentFilesDialog& dialog) {
    // Clicking Cancel ends Execute; the cases below expect it to return an empty string then.
    OnModal<RecentFilesDialog>([](RecentFilesDialog* shown) { shown->CancelButton()->click(); });
    return dialog.Execute();
}

// count characters taken in turn from pieces, each piece one character.
std::string Repeated(const std::vector<std::string>& pieces, std::size_t count) {
    // pieces must not be empty (the modulo would divide by zero). For example, pieces {"/", "é"}
    // with count 3 give "/é/".
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += pieces[i % pieces.size()];
    return text;
}

// Two-, three- and four-byte characters, so that no byte count lands on a character's end by luck.
const std::vector<std::string> kWideCharacters = {"é", "€", "𝄞", "ж", "文"};

class RecentFiles : public LauncherFixture {};

TEST_F(RecentFiles, ListsValuesUpToTheFirstEmptyOneAndAtMostSixteen) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> listed;
    };
    // File1 to File17 are all written, but only the first sixteen values are expected in the list.
    std::vector<std::pair<std::string, std::string>> seventeen;
    std::vector<std::string> sixteen;
    for (int n = 1; n <= 17; ++n) {
        seventeen.emplace_back("File" + std::to_string(n), "/d/f" + std::to_string(n) + ".kx");
        if (n <= 16) sixteen.push_back("/d/f" + std::to_string(n) + ".kx");
    }
    // 303 ASCII bytes, so the cut at 255 characters is also a cut at 255 bytes.
    const std::string longName = "/d/" + std::string(300, 'x');
    // A leading "/" followed by the five multi-byte characters. 300 characters taken in turn must
    // come back as 255 whole characters, not 255 bytes.
    const std::vector<std::string> wide = [] {
        std::vector<std::string> pieces = {"/"};
        pieces.insert(pieces.end(), kWideCharacters.begin(), kWideCharacters.end());
        return pieces;
    }();
    // Not UTF-8: a stray byte, a sequence cut short, a surrogate, and an overlong slash.
    const std::string broken = "/d/\xff name \xe2\x82 x \xed\xa0\x80 \xc0\xaf.kx";
    // 254 'b's followed by three bytes of a four-byte sequence. The expected value is the first
    // 255 bytes: the 254 'b's plus the lone lead byte, counted as one character.
    const std::string brokenAtTheEnd = std::string(254, 'b') + "\xf0\x9d\x84" + "tail";
    const Case cases[] = {
        {"gap at File4", {{"File1", "a"}, {"File2", "b"}, {"File3", "c"}, {"File4", ""}, {"File5", "e"}}, {"a", "b", "c"}},
        {"File4 missing", {{"File1", "a"}, {"File2", "b"}, {"File3", "c"}, {"File5", "e"}}, {"a", "b", "c"}},
        {"seventeen values", seventeen, sixteen},
        {"no values", {}, {}},
        {"a value is cut at 255 characters", {{"File1", longName}}, {longName.substr(0, 255)}},
        {"multi-byte characters are counted whole", {{"File1", Repeated(wide, 300)}}, {Repeated(wide, 255)}},
        {"a name that is no UTF-8 is kept byte for byte", {{"File1", broken}}, {broken}},
        // Each byte that starts no character counts as one.
        {"a broken sequence at the cut", {{"File1", brokenAtTheEnd}}, {brokenAtTheEnd.substr(0, 255)}},
    };
    // Each case rewrites the values and builds a fresh dialog, since a dialog reads the list only
    // once.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WriteRecentFiles(test.values);
        RecentFilesDialog dialog(nullptr);
        EXPECT_EQ(ExecuteAndCancel(dialog), "");
        EXPECT_EQ(Listed(dialog), test.listed);
    }
}

// The same dialog is executed twice. The second run must neither reread the values written in
// between nor lose the row picked in the first run, so Open again returns the second name.
TEST_F(RecentFiles, TheListIsReadOncePerRunAndKeepsItsSelection) {
    WriteRecentFiles({{"File1", "/d/one.kx"}, {"File2", "/d/two.kx"}});
    RecentFilesDialog dialog(nullptr);
    OnModal<RecentFilesDialog>([](RecentFilesDialog* shown) {
        shown->List()->setCurrentRow(1);
        shown->OpenButton()->click();
    });
    EXPECT_EQ(dialog.Execute(), "/d/two.kx");

    WriteRecentFiles({{"File1", "/d/new.kx"}});
    std::string selected;
    OnModal<RecentFilesDialog>([&](RecentFilesDialog* shown) {
        selected = shown->List()->currentItem()->text().toStdString();
        shown->OpenButton()->click();
    });
    EXPECT_EQ(dialog.Execute(), "/d/two.kx");
    EXPECT_EQ(selected, "/d/two.kx");
    EXPECT_EQ(Listed(dialog), (std::vector<std::string>{"/d/one.kx", "/d/two.kx"}));
}

TEST_F(RecentFiles, SizesItselfToTheWidestEntryWithTheDialogsFont) {
    // A name of the given width in the dialog's font, built from one repeated letter.
    const auto nameOfWidth = [](int pixels) {
        // A throwaway dialog supplies the font the real dialog uses. The name grows by one 'W'
        // while the longer name still fits in pixels. The measured width it returns is therefore
        // at most pixels.
        RecentFilesDialog probe(nullptr);
        const QFontMetrics metrics(probe.font());
        std::string name = "/";
        while (metrics.horizontalAdvance(QString::fromStdString(name + "W")) <= pixels) name += "W";
        return std::pair(name, metrics.horizontalAdvance(QString::fromStdString(name)));
    };
    const auto [wide, wideWidth] = nameOfWidth(600);
    // Makes sure the wide name really lands near 600 pixels, well above the 458-pixel minimum.
    ASSERT_GT(wideWidth, 590);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        int width;
    };
    // The layout these cases check: the content width is 458 or the widest entry, whichever is
    // larger. The list is that width plus 20 at (2,3), and the dialog is that width plus 30.
    // Cancel sits at width minus 150, and Open stays at x 100. At 458 this gives a 478-pixel list,
    // a 488-pixel dialog and Cancel at x 308.
    const Case cases[] = {
        {"all entries under 458 pixels", {{"File1", "/d/a.kx"}, {"File2", "/d/b.kx"}}, 458},
        {"one entry about 600 pixels wide", {{"File1", "/d/a.kx"}, {"File2", wide}}, wideWidth},
        {"no entries", {}, 458},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WriteRecentFiles(test.values);
        RecentFilesDialog dialog(nullptr);
        ExecuteAndCancel(dialog);
        EXPECT_EQ(dialog.List()->geometry(), QRect(2, 3, test.width + 20, 291));
        EXPECT_EQ(dialog.width(), test.width + 30);
        EXPECT_EQ(dialog.CancelButton()->geometry(), QRect(test.width - 150, 303, 71, 29));
        EXPECT_EQ(dialog.OpenButton()->geometry(), QRect(100, 303, 71, 29));
        for (int i = 0; i < dialog.List()->count(); ++i) {
            EXPECT_EQ(dialog.List()->item(i)->text().toStdString(), test.values[i].second);
            // Entries shown in full carry no tool tip.
            EXPECT_TRUE(dialog.List()->item(i)->toolTip().isEmpty());
        }
    }
}

TEST_F(RecentFiles, ANameWiderThanTheScreenIsShownShortenedInTheMiddle) {
    // availableGeometry excludes the space taken by panels, so the frame must fit the usable area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Markup in the name must show as written in the tool tip.
    const std::string latin = "/home/ana/<b>Projects</b> & plans/" + std::string(300, 'w') + ".kx";
    struct Case {
        const char* name;
        std::string stored;
        std::string opened;
        const char* picture;
    };
    const Case cases[] = {
        {"latin letters", latin, latin.substr(0, 255), "kxpanel-recent-files-long-name"},
        {"multi-byte characters", Repeated(kWideCharacters, 300), Repeated(kWideCharacters, 255),
         "kxpanel-recent-files-long-wide-name"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WriteRecentFiles({{"File1", "/home/ana/board notes.kx"}, {"File2", test.stored}});
        RecentFilesDialog dialog(nullptr);
        QRect frame;
        QPixmap picture;
        // frameGeometry is taken while the dialog is shown and includes the window frame.
        OnModal<RecentFilesDialog>([&](RecentFilesDialog* shown) {
            frame = shown->frameGeometry();
            shown->List()->setCurrentRow(1);
            picture = shown->grab();
            shown->OpenButton()->click();
        });
        const std::string opened = dialog.Execute();
        EXPECT_EQ(opened, test.opened);
        // The opened value must survive a UTF-8 round trip. toUcs4 counts code points, so "𝄞"
        // counts as one of the 255.
        const QString full = QString::fromUtf8(opened);
        EXPECT_EQ(full.toUtf8().toStdString(), opened);
        EXPECT_EQ(full.toUcs4().size(), 255);

        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width();
        const QRect inside = dialog.rect();
        EXPECT_TRUE(inside.contains(dialog.OpenButton()->geometry()));
        EXPECT_TRUE(inside.contains(dialog.CancelButton()->geometry()));
        EXPECT_TRUE(inside.contains(dialog.List()->geometry()));
        // The width rules, with the width the screen allows.
        const int width = dialog.width() - 30;
        EXPECT_GT(width, 458);
        EXPECT_EQ(dialog.List()->width(), width + 20);
        EXPECT_EQ(dialog.CancelButton()->x(), width - 150);
        EXPECT_EQ(dialog.OpenButton()->x(), 100);

        const QListWidgetItem* shortItem = dialog.List()->item(0);
        EXPECT_EQ(shortItem->text().toStdString(), "/home/ana/board notes.kx");
        EXPECT_TRUE(shortItem->toolTip().isEmpty());
        const QString shown = dialog.List()->item(1)->text();
        // The shortened text needs an ellipsis with more than five characters on each side. The
        // part before it must start the full name and the part after it must end the full name.
        const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
        ASSERT_GT(ellipsis, 5) << shown.toStdString();
        EXPECT_GT(shown.size() - ellipsis, 5) << shown.toStdString();
        EXPECT_TRUE(full.startsWith(shown.left(ellipsis))) << shown.toStdString();
        EXPECT_TRUE(full.endsWith(shown.mid(ellipsis + 1))) << shown.toStdString();
        // The shortened text must fit within the list's viewport in the dialog's font.
        EXPECT_LE(QFontMetrics(dialog.font()).horizontalAdvance(shown), dialog.List()->viewport()->width());
        // The tool tip is parsed as HTML. Its plain text must equal the full name, so the "<b>"
        // and "&" in the name have to be escaped.
        QTextDocument tip;
        tip.setHtml(dialog.List()->item(1)->toolTip());
        EXPECT_EQ(tip.toPlainText(), full);

        fs::create_directories(VQ_PICTURE_DIR);
        // Uses the same <name>@<scale>x.png naming as the picture tests.
        const std::string path = std::string(VQ_PICTURE_DIR) + "/" + test.picture + "@" +
                                 std::to_string(qRound(picture.devicePixelRatio())) + "x.png";
        EXPECT_TRUE(picture.save(QString::fromStdString(path)));
    }
}

}  // namespace
