// How long a host request takes to hand its listening socket to the client, through the real
// shared-desktop plug-in (loaded once, as a host loads it), the real broker simulator on
// 127.0.0.1 and the real client side (channel client and socket receiver), beside the parts it
// is made of, all in the same run:
//   BM_HostHandOver        "operation=host&port=0" answered 200 with the listening socket
//                          received here; the stophosting that frees the slot is not timed
//   BM_ChannelRoundTrip    "operation=checkdeviceinit" on the same channel: the channel alone
//   BM_BrokerStartPage     the same SharedDesktopStart page the plug-in asked for, fetched
//                          from here with VqNetUtil::GetUrlData: the broker alone
//   BM_DescriptorPassOnly  platform::handoff::SendSocket of a listening socket to the same
//                          receiver, whose own thread receives: the hand-over mechanism alone
//   BM_HandOverRest        per iteration a channel round trip, the broker page and a host
//                          request back to back; its time is the host request less the other
//                          two, so the machine's busy and quiet moments fall on all three alike
// Prints the medians and the ratios host / (channel + broker page) and rest / descriptor pass
// at the end.
//
// By default every benchmark runs as 10 shuffled repetitions of 0.2 s and the figures are of
// the medians.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchFlags.h"
#include "bench/TimesReporter.h"
#include "dsclient/ChannelLayout.h"
#include "dsclient/DsClientExports.h"
#include "platform/NamedEvent.h"
#include "platform/SocketHandoff.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/BrokerPeer.h"
#include "tests/unit/NetworkWorkDir.h"
#include "tools/kxds/SocketRequest.h"

#ifndef VQ_DSCLIENT_PLUGIN
#error "VQ_DSCLIENT_PLUGIN must name the shared-desktop plug-in"
#endif

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;  // any one request; far above a normal one, only a hang reaches it
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-pw";
constexpr std::string_view kHostRequest = "operation=host&port=0\n\n";
constexpr std::string_view kChannelRequest = "operation=checkdeviceinit\n\n";

constexpr const char* kHostName = "BM_HostHandOver/manual_time";
constexpr const char* kChannelName = "BM_ChannelRoundTrip/real_time";
constexpr const char* kBrokerName = "BM_BrokerStartPage/real_time";
constexpr const char* kPassName = "BM_DescriptorPassOnly/real_time";
constexpr const char* kRestName = "BM_HandOverRest/manual_time";

std::atomic<bool> g_failed{false};

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

bool IsListening(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}

// The value of key in a broker answer's details, or empty.
std::string DetailOf(const std::string& answer, const std::string& key) {
    for (std::size_t at = answer.find(key + "="); at != std::string::npos; at = answer.find(key + "=", at + 1)) {
        if (at > 0 && answer[at - 1] != '&' && answer[at - 1] != '=') continue;
        const std::size_t begin = at + key.size() + 1;
        return answer.substr(begin, answer.find_first_of("&\r\n", begin) - begin);
    }
    return {};
}

// Everything the benchmarks share: one plug-in load per process, so one set-up for the run.
class Rig {
public:
    // Empty on success, else why not.
    std::string Start() {
        m_broker = peers::Broker::Start(peers::BrokerSetup().NoStore().Extra({"--user", std::string(kUser) + ":" + kPassword}));
        if (!m_broker) return "the broker simulator did not start";
        // The broker numbers its users itself: ask it for ours rather than assume the number.
        const std::string login =
            m_broker->PageBody("Login.jsp?username=" + std::string(kUser) + "&password=" + kPassword);
        const std::string sid = DetailOf(login, "userSID");
        if (sid.empty()) return "no user SID from the broker's login page: " + login;

        // Log level 1 keeps trace lines out of the timed parts on both sides.
        testenv::WriteFile("qix.ini", "[Tembrix]\nLogLevel=1\nNetTimeout=5\nUserSID=" + sid +
                                          "\nDeviceSID=D-bench\nDomainSID=dom\nVendorSID=ven\nBrokerSID=brk\n"
                                          "BrokerIP=127.0.0.1\nBrokerPort=" +
                                          std::to_string(m_broker->Port()) + "\n");
        m_device = std::make_unique<VqDevice>();
        if (m_device->LoadConfiguration() != 0) return "the device did not load qix.ini";
        // GetUrlData from here then sees the same device (and so the same proxy route) as the plug-in.
        SetCurrentDevice(m_device.get());

        m_library = ::dlopen(VQ_DSCLIENT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return std::string("dlopen: ") + ::dlerror();
        auto load = reinterpret_cast<LoadListenerFn>(::dlsym(m_library, kLoadListenerName));
        if (!load) return "the plug-in exports no LoadListener";
        m_listener = load(m_device.get());
        if (!m_listener) return "the plug-in's listener did not start";
        std::string error;
        m_client = kxds::ChannelClient::Open(dschannel::kAppName, &error);
        if (!m_client) return "channel: " + error;
        auto receiver = kxds::SocketReceiver::Open(&error);
        if (!receiver) return "socket receiver: " + error;
        m_receiver.emplace(std::move(*receiver));

        // One hand-over before any timing: it proves the path works and records the page the
        // plug-in asks, which the broker anchor then fetches byte for byte.
        std::string why;
        if (!HostOnce(nullptr, why)) return "first host request: " + why;
        const auto starts = m_broker->RequestsFor("SharedDesktopStart");
        if (starts.empty()) return "the broker saw no SharedDesktopStart";
        m_startPage = starts.back().target;
        VqNetUtil net;
        VqJspResponse answer;
        if (net.GetUrlData("127.0.0.1", m_broker->Port(), m_startPage.c_str(), &answer, false) != 0 ||
            !answer.GetStatusCode() || std::string_view(answer.GetStatusCode()) != "200")
            return "the broker page fetched directly was not answered 200: " + m_startPage;
        return {};
    }

    void Stop() {
        m_receiver.reset();
        m_client.reset();
        if (m_listener) {
            auto terminate =
                platform::NamedEvent::Open(dschannel::ObjectName(dschannel::kAppName, dschannel::kMsgTerminateSuffix));
            if (terminate && terminate->Set()) ::pthread_join(static_cast<pthread_t>(m_listener), nullptr);
            m_listener = 0;
        }
        if (m_library) ::dlclose(m_library);
        m_library = nullptr;
        if (m_device) ForgetCurrentDevice(m_device.get());
        m_device.reset();
        m_broker.reset();
    }

    // One host request and its stophosting; only the request is timed, into seconds when given.
    bool HostOnce(double* seconds, std::string& why) {
        const auto start = Clock::now();
        kxds::SocketReply r = kxds::RequestSocket(*m_client, *m_receiver, kHostRequest, kLimit);
        const auto end = Clock::now();
        if (seconds) *seconds = std::chrono::duration<double>(end - start).count();
        if (r.reply.outcome != kxds::Reply::Outcome::Answered || r.reply.status != 200) {
            why = "host answered " + std::to_string(r.reply.status) + ": " + r.reply.text;
            return false;
        }
        if (!r.socket || !IsListening(r.socket->socket.Get())) {
            why = "no listening socket came with the answer";
            return false;
        }
        const kxds::Reply stop =
            m_client->Send("operation=stophosting&offset=" + std::to_string(r.socket->tag) + "\n\n", kLimit);
        if (stop.outcome != kxds::Reply::Outcome::Answered || stop.status != 200) {
            why = "stophosting answered " + std::to_string(stop.status) + ": " + stop.text;
            return false;
        }
        return true;
    }

    kxds::ChannelClient& Client() { return *m_client; }
    kxds::SocketReceiver& Receiver() { return *m_receiver; }
    int BrokerPort() const { return m_broker->Port(); }
    const std::string& StartPage() const { return m_startPage; }

private:
    std::unique_ptr<peers::Broker> m_broker;
    std::unique_ptr<VqDevice> m_device;
    void* m_library = nullptr;
    std::uintptr_t m_listener = 0;
    std::optional<kxds::ChannelClient> m_client;
    std::optional<kxds::SocketReceiver> m_receiver;
    std::string m_startPage;
};

Rig* g_rig = nullptr;

void BM_HostHandOver(benchmark::State& state) {
    std::string why;
    for (auto _ : state) {
        double seconds = 0;
        if (!g_rig->HostOnce(&seconds, why)) return Fail(state, why);
        state.SetIterationTime(seconds);
    }
}

void BM_ChannelRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const kxds::Reply r = g_rig->Client().Send(kChannelRequest, kLimit);
        if (r.outcome != kxds::Reply::Outcome::Answered || r.status <= 0) return Fail(state, "checkdeviceinit unanswered");
    }
}

void BM_BrokerStartPage(benchmark::State& state) {
    // One object for the run, as the plug-in keeps one; a fresh answer per request, as it does.
    VqNetUtil net;
    for (auto _ : state) {
        VqJspResponse answer;
        const int rc = net.GetUrlData("127.0.0.1", g_rig->BrokerPort(), g_rig->StartPage().c_str(), &answer, false);
        if (rc != 0 || !answer.GetStatusCode() || std::string_view(answer.GetStatusCode()) != "200")
            return Fail(state, "the broker page was not answered 200");
    }
}

void BM_HandOverRest(benchmark::State& state) {
    VqNetUtil net;
    std::string why;
    for (auto _ : state) {
        const auto start = Clock::now();
        const kxds::Reply channel = g_rig->Client().Send(kChannelRequest, kLimit);
        VqJspResponse answer;
        const int rc = net.GetUrlData("127.0.0.1", g_rig->BrokerPort(), g_rig->StartPage().c_str(), &answer, false);
        const auto brokerEnd = Clock::now();
        double host = 0;
        if (channel.outcome != kxds::Reply::Outcome::Answered || rc != 0) return Fail(state, "channel or broker page failed");
        if (!g_rig->HostOnce(&host, why)) return Fail(state, why);
        const double rest = host - std::chrono::duration<double>(brokerEnd - start).count();
        // A pair where the host request was quicker than its parts counts as no time: the mean
        // then errs on the slow side.
        state.SetIterationTime(rest > 0 ? rest : 0);
    }
}

void BM_DescriptorPassOnly(benchmark::State& state) {
    platform::UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listening || ::bind(listening.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listening.Get(), 4) != 0)
        return Fail(state, "no listening socket to pass");

    // The receiver's thread is already waiting: only the pass itself and its answer are timed.
    kxds::SocketReceiver& receiver = g_rig->Receiver();
    const pid_t self = ::getpid();
    for (auto _ : state) {
        platform::handoff::SendResult r;
        const auto got =
            receiver.ReceiveDuring([&] { r = platform::handoff::SendSocket(self, listening.Get(), 0, kLimit); });
        if (r.outcome != platform::handoff::SendResult::Outcome::Delivered || r.received < 0)
            return Fail(state, "the descriptor was not delivered");
        if (!got || !IsListening(got->socket.Get())) return Fail(state, "the receiver got a wrong or no descriptor");
    }
}

// Every benchmark reports in microseconds, so the times here are too.
void PrintSummary(const TimesReporter::Times& times, const char* kind) {
    const auto find = [&](const char* name) -> double {
        const auto it = times.find(name);
        return it == times.end() ? -1 : it->second;
    };
    const double host = find(kHostName), channel = find(kChannelName), broker = find(kBrokerName),
                 pass = find(kPassName), paired = find(kRestName);
    for (const auto& [label, value] : {std::pair{"host hand-over", host}, std::pair{"channel round trip", channel},
                                       std::pair{"broker start page", broker}, std::pair{"descriptor pass", pass},
                                       std::pair{"rest, paired", paired}})
        if (value >= 0) std::printf("%-20s (%s): %9.1f us\n", label, kind, value);
    if (paired >= 0 && pass > 0) std::printf("ratio (%s) paired rest / descriptor pass: %.2f\n", kind, paired / pass);
    if (host < 0 || channel < 0 || broker < 0) return;
    std::printf("ratio (%s) host hand-over / (channel + broker page): %.2f\n", kind, host / (channel + broker));
    const double rest = host - channel - broker;
    std::printf("host hand-over less channel and broker page (%s): %.1f us\n", kind, rest);
    if (pass > 0) std::printf("ratio (%s) that rest / descriptor pass: %.2f\n", kind, rest / pass);
}

}  // namespace

BENCHMARK(BM_HostHandOver)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrokerStartPage)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DescriptorPassOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverRest)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!InitializeBenchmark(argc, argv, kPairedDefaults)) return 1;

    int status = 0;
    {
        // A private folder, object namespace and runtime directory: named objects, the hand-over
        // endpoint and the logs stay this run's own.
        testenv::NetworkWorkDir dir;
        Rig rig;
        const std::string why = rig.Start();
        if (!why.empty()) {
            std::fprintf(stderr, "handover_bench: %s\n", why.c_str());
            status = 1;
        } else {
            g_rig = &rig;
            TimesReporter reporter(PrintSummary);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            g_rig = nullptr;
            if (g_failed) status = 1;
        }
        rig.Stop();
    }
    benchmark::Shutdown();
    return status;
}
