// The recent-files dialog: which registry values it lists, and how it sizes itself to them.
#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>

#include "launcher/RecentFilesDialog.h"
#include "tests/gui/LauncherFixture.h"
#include "tests/gui/ModalDriver.h"

namespace {

using namespace guitest;
using launcher::RecentFilesDialog;

std::vector<std::string> Listed(const RecentFilesDialog& dialog) {
    std::vector<std::string> names;
    for (int i = 0; i < dialog.List()->count(); ++i) names.push_back(dialog.List()->item(i)->text().toStdString());
    return names;
}

// Shows the dialog once and closes it; the name it returned.
std::string ExecuteAndCancel(RecentFilesDialog& dialog) {
    OnModal<RecentFilesDialog>([](RecentFilesDialog* shown) { shown->CancelButton()->click(); });
    return dialog.Execute();
}

class RecentFiles : public LauncherFixture {};

TEST_F(RecentFiles, ListsValuesUpToTheFirstEmptyOneAndAtMostSixteen) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> listed;
    };
    std::vector<std::pair<std::string, std::string>> seventeen;
    std::vector<std::string> sixteen;
    for (int n = 1; n <= 17; ++n) {
        seventeen.emplace_back("File" + std::to_string(n), "/d/f" + std::to_string(n) + ".kx");
        if (n <= 16) sixteen.push_back("/d/f" + std::to_string(n) + ".kx");
    }
    const std::string longName = "/d/" + std::string(300, 'x');
    const Case cases[] = {
        {"gap at File4", {{"File1", "a"}, {"File2", "b"}, {"File3", "c"}, {"File4", ""}, {"File5", "e"}}, {"a", "b", "c"}},
        {"File4 missing", {{"File1", "a"}, {"File2", "b"}, {"File3", "c"}, {"File5", "e"}}, {"a", "b", "c"}},
        {"seventeen values", seventeen, sixteen},
        {"no values", {}, {}},
        {"a value is cut at 255 characters", {{"File1", longName}}, {longName.substr(0, 255)}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WriteRecentFiles(test.values);
        RecentFilesDialog dialog(nullptr);
        EXPECT_EQ(ExecuteAndCancel(dialog), "");
        EXPECT_EQ(Listed(dialog), test.listed);
    }
}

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
        RecentFilesDialog probe(nullptr);
        const QFontMetrics metrics(probe.font());
        std::string name = "/";
        while (metrics.horizontalAdvance(QString::fromStdString(name + "W")) <= pixels) name += "W";
        return std::pair(name, metrics.horizontalAdvance(QString::fromStdString(name)));
    };
    const auto [wide, wideWidth] = nameOfWidth(600);
    ASSERT_GT(wideWidth, 590);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        int width;
    };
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
    }
}

}  // namespace
