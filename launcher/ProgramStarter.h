#pragma once

#include <string>

#include "launcher/LaunchCommand.h"

class QWidget;

namespace launcher {

class Messages;

// The common step of every button: start a program (or open a page) without waiting for it;
// when it cannot be started, show the system's text for the error and change nothing else.
class ProgramStarter {
public:
    explicit ProgramStarter(Messages& messages) : m_messages(messages) {}

    // A bare program name is looked up in the current folder, then the launcher's own
    // folder, then on PATH.
    bool Start(QWidget* owner, const LaunchCommand& command);
    // Hands an address to the desktop's URL opener.
    bool OpenPage(QWidget* owner, const std::string& address);

private:
    bool Report(QWidget* owner, int error);

    Messages& m_messages;
};

}  // namespace launcher
