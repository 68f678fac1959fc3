#pragma once

#include "launcher/MainForm.h"
#include "launcher/ProgramStarter.h"

namespace launcher {

class Messages;

// Start-up, run and exit of the launcher: starts the host server when its window is missing,
// refuses a second launcher while the host runs, and tells the host when it ends.
class Launcher {
public:
    static constexpr int kExitDone = 0;
    static constexpr int kExitAlreadyRunning = 3;
    static constexpr char kAlreadyRunningText[] = "kX startdeck already running.";

    Launcher(Messages& messages, MainForm::FilePicker pickFiles);

    // Needs a QApplication; returns when the main window is closed, with the exit code.
    int Run();
    // Ends the run as closing the window does, also while a start-up message is up.
    void End();
    // The main window while Run() runs, otherwise null.
    MainForm* Window() const { return m_window; }

private:
    Messages& m_messages;
    ProgramStarter m_starter;
    MainForm::FilePicker m_pickFiles;
    MainForm* m_window = nullptr;
    bool m_ending = false;
};

}  // namespace launcher
