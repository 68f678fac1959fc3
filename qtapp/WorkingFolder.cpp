/*
 * Sets up the working folder through platform::EnterInstallationFolder, reporting any error text
 * both on stderr and in a critical message box titled with the program name.
 */
#include "qtapp/WorkingFolder.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <string>

#include "platform/InstallationFolder.h"

namespace qtapp {

bool EnterWorkingFolder(const char* program) {
    const std::string error = platform::EnterInstallationFolder();
    // An empty error text from EnterInstallationFolder means success.
    if (error.empty()) return true;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    QMessageBox::critical(nullptr, QString::fromUtf8(program),
                          QStringLiteral("Your settings folder cannot be set up:\n%1").arg(QString::fromStdString(error)));
    return false;
}

}  // namespace qtapp
