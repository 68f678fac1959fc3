// Runs the GUI tests inside one QApplication, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The tests close the window many times over; the application lives on.
    QApplication::setQuitOnLastWindowClosed(true);
    return RUN_ALL_TESTS();
}
