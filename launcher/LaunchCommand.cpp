/*
 * Builds the conference program's command lines for the launcher's buttons; only the start button
 * puts the start option first.
 */
#include "launcher/LaunchCommand.h"

namespace launcher {

namespace {

constexpr char kJoinOption[] = "-J";
constexpr char kStartOption[] = "-S";
constexpr char kWhiteboardOption[] = "-W";

}  // namespace

LaunchCommand JoinConferenceCommand() {
    return {kConferenceProgram, {kJoinOption}};
}

LaunchCommand FilesCommand(DocumentButton button, std::span<const std::string> files) {
    LaunchCommand command{kConferenceProgram, {}};
    if (button == DocumentButton::StartConf) command.args.emplace_back(kStartOption);
    // Files follow in the given order: StartConf with a.pdf and "b c.doc" gives the three
    // arguments -S, a.pdf and b c.doc.
    command.args.insert(command.args.end(), files.begin(), files.end());
    return command;
}

LaunchCommand WhiteboardCommand(DocumentButton button) {
    return {kConferenceProgram, {button == DocumentButton::StartConf ? kStartOption : kWhiteboardOption}};
}

LaunchCommand RecentFileCommand(DocumentButton button, const std::string& file) {
    // A one-element span sends the single file down the same path as picked files.
    return FilesCommand(button, std::span(&file, 1));
}

}  // namespace launcher
