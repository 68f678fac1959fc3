// kxpanel: the launcher window "startdeck".
#include <QApplication>

#include "launcher/Launcher.h"
#include "launcher/Messages.h"
#include "launcher/OpenFilesDialog.h"
#include "launcher/QtTranslations.h"
#include "qtapp/EndSignals.h"
#include "qtapp/WorkingFolder.h"

int main(int argc, char** argv) {
    // A session's end (SIGTERM, SIGHUP when the terminal goes) or Ctrl+C closes the window as
    // the user would, so the host still hears that the launcher has closed. Blocked before any
    // thread starts.
    qtapp::EndSignals endSignals = qtapp::EndSignals::Block("kxpanel");

    QApplication app(argc, argv);
    QApplication::setApplicationName("kxpanel");
    QApplication::setDesktopFileName("kxpanel");
    const auto translations = launcher::LoadQtTranslations(app);
    if (!qtapp::EnterWorkingFolder("kxpanel")) return 1;
    launcher::MessageBoxes messages;
    launcher::Launcher launcher(messages, &launcher::PickConferenceFiles);
    endSignals.Watch([&launcher] { launcher.End(); });
    return launcher.Run();
}
