#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace launcher {

// The one filter of the open-file dialog, in Qt's form: "Conference files (*.kx *.cbs ...)".
QString ConferenceFileFilter();

// The open-file dialog, made anew for each use: several files, each of which must exist.
// The full names in the dialog's order, or none when the user cancels.
std::optional<std::vector<std::string>> PickConferenceFiles(QWidget* owner);

}  // namespace launcher
