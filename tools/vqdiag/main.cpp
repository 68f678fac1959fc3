// vqdiag: runs the combined connectivity test through the diagnostic plug-in, as the host does
// for a browser, and prints the report as a table (or JSON). Exit code 0 when the connectivity
// looks ok, 1 when it does not.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "host/corvane/DiagnosticPlugin.h"
#include "platform/InstallationFolder.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "runtime/PercentEncode.h"
#include "runtime/VqDevice.h"
#include "tools/vqdiag/ReportText.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

// These exit codes match those listed in Usage.
enum ExitCode { kOk = 0, kNotOk = 1, kUsage = 2, kCannotRun = 3 };
constexpr char kTemplate[] = "vqdiag.htx";
constexpr char kCredsVariable[] = "VQDIAG_PROXY_CREDS";
// Page data stops being kept once 1 MiB has been stored.
constexpr std::size_t kMaxPage = 1 << 20;

// Help requested with -h goes to stdout with code 0; a usage error goes to stderr with code 2.
int Usage(int code) {
    std::fprintf(code == kOk ? stdout : stderr,
                 "usage: vqdiag [--server HOST] [--json]\n"
                 "  Runs the connectivity check of this installation (the current folder, or the one named by\n"
                 "  its settings) and prints each check, the proxy, the relays and the diagnosis.\n"
                 "  --server HOST  the web site to reach instead of the configured one\n"
                 "  --json         the report as one JSON object\n"
                 "  $%s=user:password answers a proxy that asks for credentials.\n"
                 "  exit codes: 0 connectivity looks ok, 1 it does not, 2 usage, 3 the check cannot run\n",
                 kCredsVariable);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // The query is built before the installation folder is entered. A --server with no value after
    // it falls through to the usage text.
    std::string query = std::string("operation=conntest&template=") + kTemplate;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") json = true;
        else if (arg == "--server" && i + 1 < argc) query += "&server=" + PercentEncode(argv[++i]);
        else if (arg == "-h" || arg == "--help") return Usage(kOk);
        else return Usage(kUsage);
    }
    // Credentials come from the environment, not the command line; an unset or empty variable adds
    // nothing.
    if (const char* creds = std::getenv(kCredsVariable); creds && *creds) query += "&creds=" + PercentEncode(creds);

    if (const std::string folderError = platform::EnterInstallationFolder(); !folderError.empty()) {
        std::fprintf(stderr, "vqdiag: %s\n", folderError.c_str());
        return kCannotRun;
    }
    VqDevice device;
    if (device.LoadConfiguration() != 0) {
        std::fprintf(stderr, "vqdiag: no qix.ini here and no installation folder named by the Run value\n");
        return kCannotRun;
    }
    DiagnosticPlugin plugin;
    if (!plugin.Start()) {
        std::fprintf(stderr, "vqdiag: the diagnostic plug-in cannot be loaded: %s\n", plugin.Error().c_str());
        return kCannotRun;
    }
    // The plug-in writes the page into pageIn, and the reader thread takes it from pageOut.
    platform::sockets::OwnedSocket pageIn, pageOut;
    if (!platform::sockets::Pair(pageIn, pageOut)) {
        std::fprintf(stderr, "vqdiag: %s\n", platform::sockets::ErrorText(errno).c_str());
        return kCannotRun;
    }
    std::fprintf(stderr, "vqdiag: checking the web site, the broker and the relays...\n");
    // Read while the page is written: a page larger than the pair's buffer must not stall it.
    std::string page;
    std::thread reader([&] {
        char buffer[4096];
        // Reading continues until Receive returns 0 or an error. Beyond kMaxPage the data is still
        // read but not kept, so the writer never stalls; the check comes before each append, so
        // the page can reach up to kMaxPage plus 4095 bytes.
        for (long n; (n = platform::sockets::Receive(pageOut.Get(), buffer, sizeof buffer, false)) > 0;)
            if (page.size() < kMaxPage) page.append(buffer, static_cast<std::size_t>(n));
    });
    plugin.Run(query, static_cast<int>(pageIn.Get()), device);
    // Closing the write end once Run returns lets the reader's Receive see end of stream; without
    // it, join would wait for ever.
    pageIn.Reset();
    reader.join();
    // An empty page means the template produced nothing, so the exit code is 3.
    if (page.empty()) {
        std::fprintf(stderr, "vqdiag: the check wrote no report (is vclient/%s installed?)\n", kTemplate);
        return kCannotRun;
    }
    const ReportText report = ReportText::Parse(page);
    std::fputs((json ? report.Json() : report.Table()).c_str(), stdout);
    // The exit code depends only on IsOk, whichever output format was chosen.
    return report.IsOk() ? kOk : kNotOk;
}
