#include "launcher/ProgramStarter.h"

#include <QCoreApplication>
#include <filesystem>
#include <vector>

#include "launcher/Messages.h"
#include "platform/ShellOpen.h"
#include "platform/StartProgram.h"

namespace launcher {

bool ProgramStarter::Start(QWidget* owner, const LaunchCommand& command) {
    std::vector<std::filesystem::path> firstDirs;
    std::error_code ec;
    firstDirs.push_back(std::filesystem::current_path(ec));
    firstDirs.emplace_back(QCoreApplication::applicationDirPath().toStdString());
    return Report(owner, platform::StartProgram(command.program, command.args, firstDirs));
}

bool ProgramStarter::OpenPage(QWidget* owner, const std::string& address) {
    return Report(owner, platform::ShellOpen(address));
}

bool ProgramStarter::Report(QWidget* owner, int error) {
    if (error == 0) return true;
    m_messages.Error(owner, QString::fromStdString(platform::SystemErrorText(error)));
    return false;
}

}  // namespace launcher
