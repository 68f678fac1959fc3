#include "launcher/Launcher.h"

#include <QApplication>
#include <cstdio>

#include "launcher/Messages.h"
#include "platform/NamedWindow.h"
#include "runtime/HostWindow.h"

namespace launcher {

Launcher::Launcher(Messages& messages, MainForm::FilePicker pickFiles)
    : m_messages(messages), m_starter(messages), m_pickFiles(std::move(pickFiles)) {}

int Launcher::Run() {
    using platform::NamedWindow;
    // The check for a second launcher is made only while the host runs.
    if (!NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle)) {
        m_starter.Start(nullptr, {kHostProgram, {}});
    } else if (NamedWindow::Find(hostwindow::kLauncherClass, hostwindow::kLauncherTitle)) {
        m_messages.Inform(nullptr, kAlreadyRunningText);
        return kExitAlreadyRunning;
    }

    if (!m_ending) {
        MainForm window(m_starter, m_pickFiles);
        // Lets the host and a later launcher find this one. Another launcher that started while
        // the host was down keeps the name; this one then runs without it.
        const auto named = NamedWindow::Create(hostwindow::kLauncherClass, hostwindow::kLauncherTitle,
                                               [](std::uint32_t) {});
        if (!named) std::fprintf(stderr, "kxpanel: another launcher holds the window name\n");
        m_window = &window;
        window.show();
        QApplication::exec();
        m_window = nullptr;
    }

    // Waits, with a bound, until the host has handled it; no host window means nothing to send.
    NamedWindow::SendCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kLauncherClosedCommand);
    return kExitDone;
}

void Launcher::End() {
    // A quit reaches only the event loops running now: the flag keeps a later one from starting.
    m_ending = true;
    QApplication::closeAllWindows();
    QApplication::quit();
}

}  // namespace launcher
