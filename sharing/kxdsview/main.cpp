// kxdsview: joins a desktop shared through the host server, given the sharer's alias and
// session code.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "qtapp/EndSignals.h"
#include "qtapp/WorkingFolder.h"
#include "sharing/kxdsview/JoinWindow.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool help = arg == "--help" || arg == "-h";
        std::fprintf(help ? stdout : stderr,
                     "usage: kxdsview\n"
                     "  Joins a shared desktop: sign in, type the sharer's alias and the session code\n"
                     "  they gave you, and press Join; the desktop opens in xtigervncviewer.\n");
        return help ? 0 : 2;
    }
    // A viewer gone mid-write is an error return, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    qtapp::EndSignals endSignals = qtapp::EndSignals::Block("kxdsview");

    QApplication app(argc, argv);
    QApplication::setApplicationName("kxdsview");
    if (!qtapp::EnterWorkingFolder("kxdsview")) return 1;
    sharing::JoinWindow window;
    endSignals.Watch([&window] { window.End(); });
    window.show();
    return app.exec();
}
