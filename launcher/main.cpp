// kxpanel: the launcher window "startdeck".
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "launcher/Launcher.h"
#include "launcher/Messages.h"
#include "launcher/OpenFilesDialog.h"
#include "launcher/QtTranslations.h"
#include "platform/UniqueFd.h"

int main(int argc, char** argv) {
    // A session's end (SIGTERM, SIGHUP when the terminal goes) or Ctrl+C closes the window as
    // the user would, so the host still hears that the launcher has closed. Blocked before any
    // thread starts.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    platform::UniqueFd signalFd(::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd) {
        // Blocked signals nobody reads would make the launcher deaf to them.
        std::fprintf(stderr, "kxpanel: signals cannot be watched (%s): they end the launcher at once\n",
                     std::strerror(errno));
        ::pthread_sigmask(SIG_UNBLOCK, &endSignals, nullptr);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("kxpanel");
    QApplication::setDesktopFileName("kxpanel");
    const auto translations = launcher::LoadQtTranslations(app);
    launcher::MessageBoxes messages;
    launcher::Launcher launcher(messages, &launcher::PickConferenceFiles);
    std::optional<QSocketNotifier> onSignal;
    if (signalFd) {
        onSignal.emplace(signalFd.Get(), QSocketNotifier::Read);
        QObject::connect(&*onSignal, &QSocketNotifier::activated, [&] {
            signalfd_siginfo info{};
            while (::read(signalFd.Get(), &info, sizeof info) == sizeof info) {
            }
            launcher.End();
        });
    }
    return launcher.Run();
}
