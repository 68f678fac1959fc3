#pragma once

// The programs the launcher starts and the command lines of its buttons.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr char kHostProgram[] = "corvane";
inline constexpr char kConferenceProgram[] = "kx";
inline constexpr char kShareDesktopProgram[] = "kxdsshare";
inline constexpr char kJoinDesktopProgram[] = "kxdsview";
inline constexpr char kContactsProgram[] = "kxmsg";
// The page shown by the online-training button; its query names the product.
inline constexpr char kTrainingPage[] = "http://www.tembrix.example/training/online.html?product=kXpanel";

// One program and its arguments, each passed on as it is (no shell, no quoting to undo), so
// a file name with blanks or quotes reaches the program as one argument.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const LaunchCommand&) const = default;
};

// The two buttons that ask for documents first.
enum class DocumentButton { StartConf, ViewMarkup };

// Choice codes of the start dialog.
enum StartChoice : int { kChoiceFiles = 1, kChoiceCancel = 2, kChoiceWhiteboard = 3, kChoiceRecentFile = 4 };

LaunchCommand JoinConferenceCommand();
// Files picked in the open-file dialog, in the dialog's order.
LaunchCommand FilesCommand(DocumentButton button, std::span<const std::string> files);
LaunchCommand WhiteboardCommand(DocumentButton button);
LaunchCommand RecentFileCommand(DocumentButton button, const std::string& file);

}  // namespace launcher
