#pragma once

#include <QObject>
#include <chrono>
#include <memory>

#include "launcher/MainForm.h"
#include "launcher/ProgramStarter.h"
#include "platform/NamedWindow.h"

namespace launcher {

class Messages;

// Start-up, run and exit of the launcher: starts the host server when its window is missing,
// refuses a second launcher while the host runs, and tells the host when it ends.
//
// The launcher's window name is taken before any window is built, so of two launchers started
// at once while the host runs exactly one holds it and the other is refused. A launcher that
// runs without the name (another one held it while the host was down) takes it as soon as the
// holder leaves, so the name always belongs to a running launcher.
class Launcher {
public:
    static constexpr int kExitDone = 0;
    static constexpr int kExitAlreadyRunning = 3;
    static constexpr char kAlreadyRunningText[] = "kX startdeck already running.";
    // How often a launcher without the name tries to take it.
    static constexpr std::chrono::milliseconds kNameRetry{250};

    Launcher(Messages& messages, MainForm::FilePicker pickFiles);
    ~Launcher();

    // Needs a QApplication; returns when the main window is closed, with the exit code.
    int Run();
    // Ends the run as closing the window does, also while a start-up message is up.
    void End();
    // The main window while Run() runs, otherwise null.
    MainForm* Window() const { return m_window; }
    // Whether this launcher holds the window name now.
    bool HoldsName() const { return m_name != nullptr; }
    const ProgramStarter& Starter() const { return m_starter; }

private:
    // Tries to take the window name; false when a live launcher holds it.
    bool TakeName();
    void Raise();

    Messages& m_messages;
    ProgramStarter m_starter;
    MainForm::FilePicker m_pickFiles;
    MainForm* m_window = nullptr;
    bool m_ending = false;
    // Receives the name's commands on the window's thread; declared before the name, which
    // posts to it and so must go first.
    QObject m_events;
    std::unique_ptr<platform::NamedWindow> m_name;
};

}  // namespace launcher
