// corvane: the host server. It loads the shared-desktop plug-in with its device, owns the
// "Corvane" window, and ends when asked through that window (command 40001) or by a signal.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/corvane/DiagnosticPlugin.h"
#include "host/corvane/ReportAddressFile.h"
#include "host/corvane/ReportServer.h"
#include "host/corvane/SecretToken.h"
#include "host/corvane/SharedDesktopPlugin.h"
#include "platform/CrashReport.h"
#include "platform/CurrentProcess.h"
#include "platform/EndRequest.h"
#include "platform/InstallationFolder.h"
#include "platform/NamedWindow.h"
#include "platform/StartProgram.h"
#include "runtime/Flavor.h"
#include "runtime/HostWindow.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// The companion modules whose use the plug-in counts in the device's module list.
constexpr const char* kCompanions[] = {"VqLoginModule.dll", "VqKxModule.dll"};
// Where the connectivity report is served on 127.0.0.1 unless the setting ReportPort says otherwise.
constexpr int kDefaultReportPort = 8719;

enum ExitCode { kOk = 0, kStartFailed = 1, kAlreadyRunning = 3 };

VqLog* Log() { return VqLog::GetInstance(); }

// Serves the report on port and tells its owner where: the address with its token goes to this
// program's output and the private address file, never to the log.
void StartReport(ReportServer& report, ReportAddressFile& addressFile, int port) {
    std::string error;
    switch (report.Start(port, ReportAddressFile::Path(), error)) {
        case ReportServer::Started::kServing: break;
        case ReportServer::Started::kPortTaken: {
            const std::string line = "corvane: the report port " + std::to_string(port) +
                                     " is taken by another program; no report is served (ReportPort=0 picks a free port)";
            Log()->Log(line.c_str(), 1);
            std::printf("%s\n", line.c_str());
            return;
        }
        case ReportServer::Started::kFailed:
            Log()->Log("corvane: the report page cannot be served: ", error.c_str(), 1);
            std::fprintf(stderr, "corvane: no connectivity report: %s\n", error.c_str());
            return;
    }
    std::string address = report.Address();
    if (!addressFile.Write(address, error)) {
        Log()->Log("corvane: the report's address file cannot be written: ", error.c_str(), 1);
        std::fprintf(stderr, "corvane: the report's address file cannot be written: %s\n", error.c_str());
    }
    std::printf("corvane: report at %s\n", address.c_str());
    secret::Wipe(address);
}

}  // namespace

int main() {
    platform::InstallCrashReport("corvane");
    // Before any thread starts: they all leave the end signals to it.
    int endError = 0;
    const auto end = platform::EndRequest::Install(&endError);
    if (!end) {
        std::fprintf(stderr, "corvane: %s\n", platform::SystemErrorText(endError).c_str());
        return kStartFailed;
    }

    if (const std::string error = platform::EnterInstallationFolder(); !error.empty()) {
        std::fprintf(stderr, "corvane: %s\n", error.c_str());
        return kStartFailed;
    }
    Log()->Log("corvane starting", 3);

    auto created = platform::NamedWindow::TryCreate(hostwindow::kClass, hostwindow::kTitle, [&](std::uint32_t command) {
        if (command == hostwindow::kCloseCommand) {
            Log()->Log("corvane: close command received", 3);
            end->Ask();
        } else if (command == hostwindow::kLauncherClosedCommand) {
            Log()->Log("corvane: the launcher has closed", 3);
        } else {
            Log()->Log("corvane: unknown command ", static_cast<int>(command), 3);
        }
    });
    auto window = std::move(created.window);
    if (!window) {
        if (created.nameTaken) std::fprintf(stderr, "corvane: a host is already running for this user\n");
        else std::fprintf(stderr, "corvane: the host's window cannot be made: %s\n", platform::SystemErrorText(created.error).c_str());
        return kAlreadyRunning;
    }

    VqDevice device;
    device.Init();
    device.LoadConfiguration();
    for (const char* companion : kCompanions) device.AddModule(companion, "");

    SharedDesktopPlugin plugin;
    if (!plugin.Start(device)) {
        Log()->Log("corvane: the shared-desktop plug-in did not start: ", plugin.Error().c_str(), 1);
        std::fprintf(stderr, "corvane: the shared-desktop plug-in did not start: %s\n", plugin.Error().c_str());
        return kStartFailed;
    }
    // The report is a service of its own: without it the host still shares desktops.
    DiagnosticPlugin diagnostic;
    ReportServer report(diagnostic, device);
    ReportAddressFile addressFile;
    if (!diagnostic.Start()) {
        Log()->Log("corvane: the diagnostic plug-in did not start: ", diagnostic.Error().c_str(), 1);
        std::fprintf(stderr, "corvane: no connectivity report: %s\n", diagnostic.Error().c_str());
    } else {
        StartReport(report, addressFile, VqSettings::GetInstance()->GetSettingInt("ReportPort", kDefaultReportPort));
    }
    std::printf("corvane: running (pid %u)\n", static_cast<unsigned>(platform::CurrentProcessId()));
    std::fflush(stdout);

    end->Wait();
    report.Stop();
    // The window goes first, so no finder takes a host that is closing for a live one.
    window.reset();
    const auto listenerExit = plugin.Stop();
    Log()->Log("corvane: listener ended with ", listenerExit.value_or(-1), 3);
    std::printf("corvane: stopped\n");
    return listenerExit == 0 ? kOk : kStartFailed;
}
