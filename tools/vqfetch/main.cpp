// vqfetch: asks the broker for one page the way the plug-ins do (direct or through the
// configured proxy, plain or over TLS) and prints the parsed broker answer. Run it in the
// installation folder; it reads qix.ini there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/InstallationFolder.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/RequestOutcome.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

int Usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--tls] PATH [KEY...]\n"
                         "  PATH  a broker page with its query, e.g. /pyrn/CheckConnection.jsp?\n"
                         "  KEY   detail keys to print from the answer\n", self);
    return 2;
}

// "--tls" is recognised only as the first argument, PATH must start with '/', and every argument
// after PATH is a detail key.
int Fetch(int argc, char** argv) {
    bool tls = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--tls") == 0) {
        tls = true;
        ++arg;
    }
    if (arg >= argc || argv[arg][0] != '/') return Usage(argv[0]);
    const char* path = argv[arg++];

    VqDevice device;
    if (device.LoadConfiguration() != 0) {
        std::fprintf(stderr, "vqfetch: no qix.ini here and no installation folder named by the Run value\n");
        return 1;
    }
    // device lives until Fetch returns, so the pointer given here stays valid through GetUrlData.
    SetCurrentDevice(&device);
    const VqBroker* broker = device.GetBroker();
    // --tls picks the broker's secure port; otherwise its current port is used.
    const int port = tls ? broker->GetSecurePort() : broker->GetCurrentPort();

    VqNetUtil net;
    VqJspResponse response;
    const int rc = net.GetUrlData(broker->GetHost(), port, path, &response, tls);
    std::printf("broker %s:%d %s -> %d\n", broker->GetHost(), port, tls ? "(TLS)" : "(plain)", rc);
    // The last status and any failure are printed whatever rc is, so a failed request still shows
    // why.
    if (const char* status = net.GetLastStatus()) std::printf("  status: %s\n", status);
    if (const RequestOutcome& outcome = LastRequestOutcome(); !outcome.failure.Empty())
        std::printf("  failed: %s\n", outcome.failure.Str().c_str());
    // The status code and detail keys are printed only when the request returned 0.
    if (rc == 0) {
        std::printf("  StatusCode %s\n", response.GetStatusCode() ? response.GetStatusCode() : "(none)");
        for (; arg < argc; ++arg) {
            const char* value = response.GetDetails(argv[arg]);
            std::printf("  %s = %s\n", argv[arg], value ? value : "(missing)");
        }
    }
    // Exit 0 needs both a successful request and an OK status in the answer.
    return rc == 0 && response.IsStatusOK() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The folder is entered before Fetch loads qix.ini, and a failure exits with 1 before any
    // arguments are read.
    if (const std::string folderError = platform::EnterInstallationFolder(); !folderError.empty()) {
        std::fprintf(stderr, "vqfetch: %s\n", folderError.c_str());
        return 1;
    }
    const int rc = Fetch(argc, argv);
    // The log instance is released whichever result Fetch returns.
    VqLog::ReleaseInstance();
    return rc;
}
