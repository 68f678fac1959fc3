// kxdsshare: shares this desktop (X11 or Wayland) through the host server with viewers who know the alias
// and the session code.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "qtapp/EndSignals.h"
#include "qtapp/WorkingFolder.h"
#include "sharing/kxdsshare/ShareWindow.h"
#include "tools/kxds/SharingRequests.h"

namespace {

// Printed to stdout for --help and to stderr, with exit status 2, for a wrong command line.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kxdsshare [--port N] [--name NAME] [--threshold T]\n"
                 "  Shares this desktop (X11, or Wayland through wayvnc): sign in, press Share, and\n"
                 "  give a viewer your alias and the session code shown. --port, --name and\n"
                 "  --threshold go to the broker with the shared desktop (the port viewers come to,\n"
                 "  free one picked when not given; its name; the relay's threshold).\n");
}

}  // namespace

// Options come in name-value pairs; the last value given for a name wins.
int main(int argc, char** argv) {
    sharing::HostValues host;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --help is answered wherever it appears, as long as the arguments before it were pairs.
        if (arg == "--help" || arg == "-h") return Usage(stdout), 0;
        // A name with no value after it is a usage error.
        if (i + 1 >= argc) return Usage(stderr), 2;
        const char* value = argv[++i];
        if (arg == "--port") host.port = value;
        else if (arg == "--name") host.name = value;
        else if (arg == "--threshold") host.threshold = value;
        else return Usage(stderr), 2;
    }
    // Each of the three is checked whether or not it was given, before any window opens.
    for (const std::string& value : {host.port, host.name, host.threshold}) {
        if (!kxds::ValidValue(value)) {
            std::fprintf(stderr, "kxdsshare: values cannot hold '&', '=' or a line end\n");
            return 2;
        }
    }
    // A viewer gone mid-write is an error return, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Set up before the application and window exist; Watch comes only once there is a window to
    // end.
    qtapp::EndSignals endSignals = qtapp::EndSignals::Block("kxdsshare");

    QApplication app(argc, argv);
    QApplication::setApplicationName("kxdsshare");
    // Without its working folder the program exits with 1 before any window is built.
    if (!qtapp::EnterWorkingFolder("kxdsshare")) return 1;
    sharing::ShareWindow window(host);
    // An end signal stops a running share first; the window closes once the share is released, and
    // Qt leaves exec when its last window closes.
    endSignals.Watch([&window] { window.End(); });
    window.show();
    return app.exec();
}
