// channel_probe ROUNDS: times ROUNDS round trips through the shared-desktop channel between this
// process (the client) and a second copy of itself serving the default echo handler, and prints
// "ns_per_round_trip N" (the median of batches). Built for Linux and for Windows, so that the
// same round trip can be measured natively and under Wine in one benchmark run.
// channel_probe --serve: the server half.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dsclient/ChannelLayout.h"
#include "dsclient/kxAsyncMsgServer.h"
#include "platform/CurrentProcess.h"
#include "platform/NamedEvent.h"
#include "runtime/Flavor.h"
#include "tests/unit/ChildProcess.h"
#include "tools/kxds/ChannelClient.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr std::string_view kRequest = "operation=connect&client=vncviewer&alias=ann\n\n";
constexpr char kApp[] = "probeds";
constexpr int kBatches = 9;
constexpr auto kServerLimit = std::chrono::seconds(30);

int Serve() {
    kxAsyncMsgServer echo;
    if (!echo.Open(kApp)) return 1;
    std::printf("serving\n");
    std::fflush(stdout);
    echo.Run(0);
    return 0;
}

int Measure(int rounds) {
    auto client = kxds::ChannelClient::Open(kApp);
    const auto self = platform::CurrentProgramFile();
    if (!client || !self) return 1;
    testenv::ChildProcess server({self->string(), "--serve"});
    if (!server.Started() || server.ReadLine() != "serving") return 1;
    // The first answers include the server's start: they are not counted.
    const auto ready = std::chrono::steady_clock::now() + kServerLimit;
    while (client->Send(kRequest).outcome != kxds::Reply::Outcome::Answered)
        if (std::chrono::steady_clock::now() > ready) return 1;
    std::vector<double> batches;
    const int perBatch = std::max(1, rounds / kBatches);
    for (int b = 0; b < kBatches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i)
            if (client->Send(kRequest).outcome != kxds::Reply::Outcome::Answered) return 1;
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        batches.push_back(spent.count() / perBatch);
    }
    std::nth_element(batches.begin(), batches.begin() + kBatches / 2, batches.end());
    std::printf("ns_per_round_trip %.0f\n", batches[kBatches / 2]);
    auto terminate = platform::NamedEvent::Open(dschannel::ObjectName(kApp, dschannel::kMsgTerminateSuffix));
    if (!terminate || !terminate->Set()) server.Kill();
    server.Wait();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
    const int rounds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: channel_probe ROUNDS | --serve\n");
        return 2;
    }
    return Measure(rounds);
}
