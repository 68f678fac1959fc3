#pragma once

#include <string>

#include "launcher/ChildWatch.h"
#include "launcher/LaunchCommand.h"

class QWidget;

namespace launcher {

class Messages;

// The common step of every button: start a program (or open a page) without waiting for it;
// when it cannot be started, show the system's text for the error and change nothing else.
// Started programs are reaped as soon as they end.
class ProgramStarter {
public:
    explicit ProgramStarter(Messages& messages) : m_messages(messages) {}

    // A bare program name is looked up in the current folder, then the launcher's own
    // folder, then on PATH.
    bool Start(QWidget* owner, const LaunchCommand& command);
    // Hands an address to the desktop's URL opener. When the opener ends without showing
    // the page, that is shown then, while the window goes on meanwhile.
    bool OpenPage(QWidget* owner, const std::string& address);

    const ChildWatch& Children() const { return m_children; }

private:
    bool Report(QWidget* owner, int error);

    Messages& m_messages;
    ChildWatch m_children;
};

}  // namespace launcher
