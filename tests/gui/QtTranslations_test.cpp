// Qt's own texts follow the user's language: a standard button of a dialog reads "Abbrechen"
// for a German user and stays "Cancel" where there is nothing to translate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include "launcher/QtTranslations.h"

namespace {

struct Case {
    const char* locale;
    bool loaded;
    const char* cancel;
};

class QtTranslations : public ::testing::TestWithParam<Case> {};

TEST_P(QtTranslations, NameTheStandardButtons) {
    const Case& c = GetParam();
    const auto translator = launcher::LoadQtTranslations(*qApp, QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(translator != nullptr, c.loaded);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), c.cancel);
}

// Klingon: a language Qt has no catalogue for.
INSTANTIATE_TEST_SUITE_P(Locales, QtTranslations,
                         ::testing::Values(Case{"de_DE", true, "Abbrechen"}, Case{"de_AT", true, "Abbrechen"},
                                           Case{"en_US", false, "Cancel"}, Case{"C", false, "Cancel"},
                                           Case{"tlh", false, "Cancel"}));

// The system locale as the program reads it: LANG and LC_ALL set before QLocale is first asked
// (the test binary runs with them, see CMakeLists).
TEST(QtTranslationsOfTheSystem, FollowLcAll) {
    const auto translator = launcher::LoadQtTranslations(*qApp);
    ASSERT_TRUE(translator);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Abbrechen");
}

}  // namespace
