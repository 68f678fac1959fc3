// handover_probe ROUNDS [LOGIN]: in an installation folder whose host runs, sends LOGIN (a login
// request) when given, then times ROUNDS "operation=host&port=0" requests, each answered 200 with
// the listening socket handed over into this process (its stophosting is not timed), and prints
// "ns_per_hand_over N" (the median request). Built for Linux and for Windows, so that one
// benchmark run can time the hand-over natively and under Wine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Flavor.h"
#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/SocketReceiver.h"
#include "tools/kxds/SocketRequest.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHostRequest = "operation=host&port=0\n\n";
constexpr auto kLimit = std::chrono::seconds(30);

int Fail(const std::string& why) {
    std::fprintf(stderr, "handover_probe: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: handover_probe ROUNDS [LOGIN]\n");
        return 2;
    }
    auto client = kxds::ChannelClient::Open(dschannel::kAppName);
    std::string error;
    auto receiver = kxds::SocketReceiver::Open(&error);
    if (!client || !receiver) return Fail("no channel or receiver: " + error);
    if (argc == 3 && client->Send(std::string(argv[2]) + "\n\n", kLimit).status != 200) return Fail("login refused");
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        kxds::SocketReply r = kxds::RequestSocket(*client, *receiver, kHostRequest, kLimit);
        const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
        if (r.reply.status != 200 || !r.socket) return Fail("host answered " + std::to_string(r.reply.status));
        times.push_back(spent.count());
        const std::string stop = "operation=stophosting&offset=" + std::to_string(r.socket->tag) + "\n\n";
        if (client->Send(stop, kLimit).status != 200) return Fail("stophosting refused");
    }
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    std::printf("ns_per_hand_over %.0f\n", times[rounds / 2]);
    return 0;
}
