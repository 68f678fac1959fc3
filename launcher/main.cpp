// kxpanel: the launcher window "startdeck".
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "launcher/Launcher.h"
#include "launcher/Messages.h"
#include "launcher/OpenFilesDialog.h"
#include "platform/UniqueFd.h"

int main(int argc, char** argv) {
    // A session's end (SIGTERM) or Ctrl+C closes the window as the user would, so the host
    // still hears that the launcher has closed. Blocked before any thread starts.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    platform::UniqueFd signalFd(::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK));

    QApplication app(argc, argv);
    QApplication::setApplicationName("kxpanel");
    QApplication::setDesktopFileName("kxpanel");
    launcher::MessageBoxes messages;
    launcher::Launcher launcher(messages, &launcher::PickConferenceFiles);
    QSocketNotifier onSignal(signalFd.Get(), QSocketNotifier::Read);
    onSignal.setEnabled(signalFd.Valid());
    QObject::connect(&onSignal, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(signalFd.Get(), &info, sizeof info) == sizeof info) {
        }
        launcher.End();
    });
    return launcher.Run();
}
