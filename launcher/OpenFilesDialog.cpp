/*
 * Builds the open-file dialog's single name filter from a fixed list of patterns and runs a fresh
 * file dialog for each pick, turning the chosen names into byte strings in the file system's
 * encoding.
 */
#include "launcher/OpenFilesDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <array>

namespace launcher {

namespace {

constexpr char kFilterName[] = "Conference files";
// "*.kx" is the conferencing program's own document type.
constexpr std::array kConferencePatterns = {
    "*.kx",  "*.cbs", "*.doc", "*.xls", "*.ppt", "*.pdf", "*.tif", "*.gif", "*.jpg",
    "*.png", "*.tga", "*.bmp", "*.cgm", "*.hpg", "*.plt", "*.dxf", "*.dwg", "*.dwf",
    "*.stl", "*.wrl", "*.igs", "*.o2c", "*.gtf", "*.3ds", "*.gts",
};

}  // namespace

QString ConferenceFileFilter() {
    QStringList patterns;
    for (const char* pattern : kConferencePatterns) patterns << pattern;
    // Qt reads a filter as a name followed by space-separated patterns in parentheses, e.g.
    // "Conference files (*.kx *.cbs ... *.gts)".
    return QStringLiteral("%1 (%2)").arg(kFilterName, patterns.join(' '));
}

std::optional<std::vector<std::string>> PickConferenceFiles(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setObjectName("openFilesDialog");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(ConferenceFileFilter());
    // Closing the dialog without accepting gives none, which callers can tell apart from a
    // returned list.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> files;
    // QFile::encodeName turns the name into the file system's 8-bit encoding, so the std::string
    // carries the bytes the file system uses.
    for (const QString& file : dialog.selectedFiles()) files.push_back(QFile::encodeName(file).toStdString());
    return files;
}

}  // namespace launcher
