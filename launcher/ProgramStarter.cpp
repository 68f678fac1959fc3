/*
 * Starts programs and opens pages through the platform layer, hands each started child to
 * ChildWatch so it is reaped, and turns a start error code into the system's text through
 * Messages. Start and OpenPage both return true only when that code is 0.
 */
#include "launcher/ProgramStarter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <vector>

#include "launcher/Messages.h"
#include "launcher/OpenerStatus.h"
#include "platform/ShellOpen.h"

namespace launcher {

bool ProgramStarter::Start(QWidget* owner, const LaunchCommand& command) {
    std::vector<std::filesystem::path> firstDirs;
    std::error_code ec;
    // On failure this overload sets ec and returns an empty path instead of throwing; the empty
    // path still goes into the list.
    firstDirs.push_back(std::filesystem::current_path(ec));
    firstDirs.emplace_back(QCoreApplication::applicationDirPath().toStdString());
    auto started = platform::StartWatchedProgram(command.program, command.args, firstDirs);
    if (started.program) m_children.Follow(std::move(*started.program));
    return Report(owner, started.error);
}

bool ProgramStarter::OpenPage(QWidget* owner, const std::string& address) {
    auto started = platform::ShellOpenWatched(address);
    if (started.program) {
        // The QPointer becomes null if the window is destroyed before the opener ends, so the
        // later message then gets no owner instead of a dangling one.
        m_children.Follow(std::move(*started.program), [this, window = QPointer<QWidget>(owner)](int status) {
            if (const auto text = OpenerFailureText(status)) m_messages.Error(window.data(), *text);
        });
    }
    return Report(owner, started.error);
}

bool ProgramStarter::Report(QWidget* owner, int error) {
    if (error == 0) return true;
    m_messages.Error(owner, QString::fromStdString(platform::SystemErrorText(error)));
    return false;
}

}  // namespace launcher
