#include "launcher/Launcher.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "launcher/Messages.h"
#include "runtime/HostWindow.h"

namespace launcher {

using platform::NamedWindow;

Launcher::Launcher(Messages& messages, MainForm::FilePicker pickFiles)
    : m_messages(messages), m_starter(messages), m_pickFiles(std::move(pickFiles)) {}

Launcher::~Launcher() = default;

bool Launcher::TakeName() {
    auto created = NamedWindow::TryCreate(hostwindow::kLauncherClass, hostwindow::kLauncherTitle,
                                          [this](std::uint32_t command) {
                                              if (command != hostwindow::kLauncherRaiseCommand) return;
                                              QMetaObject::invokeMethod(&m_events, [this] { Raise(); },
                                                                        Qt::QueuedConnection);
                                          });
    m_name = std::move(created.window);
    if (!m_name && !created.nameTaken) {
        std::fprintf(stderr, "kxpanel: the window name cannot be taken: %s\n", std::strerror(created.error));
    }
    return m_name || !created.nameTaken;
}

int Launcher::Run() {
    // The check for a second launcher is made only while the host runs.
    const bool hostRunning = NamedWindow::Find(hostwindow::kClass, hostwindow::kTitle);
    if (!hostRunning) m_starter.Start(nullptr, {kHostProgram, {}});
    const bool nameFree = TakeName();
    if (hostRunning && !nameFree) {
        // The running launcher comes forward, as a desktop program started twice does.
        NamedWindow::PostCommand(hostwindow::kLauncherClass, hostwindow::kLauncherTitle,
                                 hostwindow::kLauncherRaiseCommand);
        std::fprintf(stderr, "kxpanel: %s\n", kAlreadyRunningText);
        m_messages.Inform(nullptr, kAlreadyRunningText);
        return kExitAlreadyRunning;
    }
    if (!nameFree) {
        std::fprintf(stderr, "kxpanel: another launcher holds the window name; this one takes it when that one closes\n");
    }

    if (!m_ending) {
        MainForm window(m_starter, m_pickFiles);
        QTimer retry;
        retry.setInterval(kNameRetry);
        QObject::connect(&retry, &QTimer::timeout, &retry, [this, &retry] {
            if (!m_name) TakeName();
            if (m_name) retry.stop();
        });
        if (!m_name) retry.start();
        m_window = &window;
        window.show();
        QApplication::exec();
        m_window = nullptr;
    }
    m_name.reset();

    // Waits, with a bound, until the host has handled it; no host window means nothing to send.
    NamedWindow::SendCommand(hostwindow::kClass, hostwindow::kTitle, hostwindow::kLauncherClosedCommand);
    return kExitDone;
}

void Launcher::Raise() {
    if (!m_window) return;
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

void Launcher::End() {
    // A quit reaches only the event loops running now: the flag keeps a later one from starting.
    m_ending = true;
    QApplication::closeAllWindows();
    QApplication::quit();
}

}  // namespace launcher
