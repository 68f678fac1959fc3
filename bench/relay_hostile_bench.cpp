// dsrelay under hostile load from one address (127.0.0.2) while a real pair (127.0.0.1), admitted
// by a real pyrn-broker, pairs and passes 1 MiB host to viewer. Scenarios, each with a fresh
// relay (its own defaults, --broker) and broker:
//   none        the real pair alone
//   connect     N connections opened at once and held, never sending a byte
//   drip        N request heads, each dripping one byte a second
//   fake-hosts  N host lines at a time, over and over, that the broker does not admit
//   stalled     N admitted pairs whose viewer never reads while the host writes until it blocks
// The real pair's pairing time runs from its host's connect to its viewer holding the accept.
// Read while the load is on: the relay's established connections, its VmRSS growth, the bytes
// queued on its sockets (Recv-Q + Send-Q) and their kernel allocation (ss's skmem r + w), and
// for stalled pairs the bytes held in the relay's pipes (written by the hosts, less every queue
// on the way).
//
// Flags besides Google Benchmark's: --connections=N (1000), --drippers=N (200), --fakes=N (100),
// --stalled=N (100). Prints one table at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/UniqueFd.h"
#include "bench/BenchFlags.h"
#include "bench/RelayClient.h"
#include "runtime/Flavor.h"
#include "tests/peer/RelayPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using relayclient::Clock;
using relayclient::UniqueFd;

constexpr long kDefaultConnections = 1000;
constexpr long kDefaultDrippers = 200;
constexpr long kDefaultFakes = 100;
constexpr long kDefaultStalled = 100;
constexpr auto kPairLimit = 1s;         // the real pair must pair within this
constexpr auto kPairGiveUp = 10s;       // an attempt that takes longer is abandoned
constexpr auto kTransferLimit = 10s;    // for the real pair's MiB
constexpr std::size_t kRealBytes = 1024 * 1024;
constexpr auto kLoadSettles = 1500ms;   // the load runs this long before the real pair starts
constexpr auto kDripEvery = 1s;
constexpr auto kFakeAnswerWait = 1s;    // a fake host's batch waits this long for its refusals
constexpr auto kStallProbe = 300ms;     // a host that wrote nothing for this long is stalled
constexpr auto kStallLimit = 10s;       // per stalled pair, however slow filling is
constexpr std::size_t kChunk = 64 * 1024;

struct Counts {
    int connections = 0, drippers = 0, fakes = 0, stalled = 0;
};
Counts g_counts;

// One scenario's row.
struct Row {
    std::string scenario;
    bool paired = false;
    double pairMs = 0;
    bool passed = false;
    int sockets = 0;           // the relay's established connections under load
    long rssKiB = 0;           // relay VmRSS growth under load
    long long queued = 0;      // bytes on the relay's sockets
    long long kernel = 0;      // their kernel allocation
    long long piped = -1;      // bytes in the relay's pipes (stalled pairs only)
    int stalled = 0;      // stalled pairs the relay admitted
    int stallsTried = 0;  // of this many tried from the one address
};
std::vector<Row> g_rows;
std::atomic<bool> g_failed{false};

// ---- measuring ---------------------------------------------------------------------------

// The TCP sockets of 127.0.0.1:port's side (local) or of its clients (remote), as ss sees them.
struct Queues {
    int sockets = 0;
    long long queued = 0, kernel = 0;
};
Queues SocketQueues(int port, bool local) {
    const std::string cmd = std::string("ss -tmnH state established '") + (local ? "sport" : "dport") +
                            " = :" + std::to_string(port) + "' 2>/dev/null";
    Queues q;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return q;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        long long recvQ = 0, sendQ = 0;
        if (std::sscanf(line, "%lld %lld", &recvQ, &sendQ) == 2) {
            ++q.sockets;
            q.queued += recvQ + sendQ;
        }
        if (const char* s = std::strstr(line, "skmem:(")) {
            long long r = 0, rb = 0, t = 0, tb = 0, f = 0, w = 0;
            if (std::sscanf(s, "skmem:(r%lld,rb%lld,t%lld,tb%lld,f%lld,w%lld", &r, &rb, &t, &tb, &f, &w) == 6)
                q.kernel += r + w;
        }
    }
    ::pclose(p);
    return q;
}

// ---- the real pair -----------------------------------------------------------------------

// Pairs (from 127.0.0.1) and passes kRealBytes host to viewer; fills the row's first fields.
void RealPair(int port, relayclient::BrokerDesk& desk, Row& row) {
    const relayclient::Seat seat = desk.Open(0);
    if (seat.desktop.empty()) return;
    const auto start = Clock::now();
    relayclient::Pair pair;
    row.paired = relayclient::Join(port, seat, relayclient::kRealSource, start + kPairGiveUp, pair);
    row.pairMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!row.paired) return;
    const auto deadline = Clock::now() + kTransferLimit;
    bool sent = false;
    std::jthread sender([&] { sent = relayclient::SendAll(pair.host.Get(), std::string(kRealBytes, 'x'), deadline); });
    std::vector<char> buffer(kChunk);
    std::size_t got = 0;
    while (got < kRealBytes && relayclient::WaitFor(pair.viewer.Get(), POLLIN, deadline)) {
        const ssize_t n = ::recv(pair.viewer.Get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    sender.join();
    row.passed = sent && got == kRealBytes;
}

// ---- loads -------------------------------------------------------------------------------

// count connections from 127.0.0.2, opened without waiting for any.
std::vector<UniqueFd> OpenMany(int port, int count) {
    std::vector<UniqueFd> fds;
    for (int i = 0; i < count; ++i)
        if (UniqueFd fd = relayclient::Connect(port, relayclient::kHostileSource, true)) fds.push_back(std::move(fd));
    return fds;
}

// A host line the broker has never heard of.
std::string FakeHostLine(int i) {
    return relayclient::Request("operation=host&shareddesktopSID=" + std::to_string(1000000 + i) +
                                "&userSID=SID-999999&threshold=3&tok=not-the-password");
}

// Each open head gets its next byte every second until stopped.
void Drip(std::stop_token stop, std::vector<UniqueFd>& fds) {
    const std::string line = FakeHostLine(0);
    for (std::size_t at = 0; !stop.stop_requested(); at = (at + 1) % line.size()) {
        for (auto& fd : fds)
            if (fd && ::send(fd.Get(), &line[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) fd = UniqueFd();
        const auto until = Clock::now() + kDripEvery;
        while (!stop.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    }
}

// Batches of fake hosts, each batch sent at once and given a moment for its refusals.
void FakeHosts(std::stop_token stop, int port, int count) {
    while (!stop.stop_requested()) {
        std::vector<UniqueFd> fds;
        for (int i = 0; i < count; ++i) {
            UniqueFd fd = relayclient::Connect(port, relayclient::kHostileSource);
            if (!fd) continue;
            const std::string line = FakeHostLine(i);
            if (::send(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) fds.push_back(std::move(fd));
        }
        const auto until = Clock::now() + kFakeAnswerWait;
        for (auto& fd : fds) relayclient::WaitFor(fd.Get(), POLLIN, until);
    }
}

// An admitted pair from 127.0.0.2 whose host writes until the relay takes no more.
struct Stalled {
    relayclient::Pair pair;
    long long written = 0;
};
bool Stall(int port, relayclient::BrokerDesk& desk, int hostIndex, Stalled& out) {
    const relayclient::Seat seat = desk.Open(hostIndex);
    if (seat.desktop.empty() ||
        !relayclient::Join(port, seat, relayclient::kHostileSource, Clock::now() + kPairGiveUp, out.pair))
        return false;
    const int fd = out.pair.host.Get();
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return false;
    const std::string chunk(kChunk, 'y');
    const auto limit = Clock::now() + kStallLimit;
    auto lastProgress = Clock::now();
    while (Clock::now() - lastProgress < kStallProbe && Clock::now() < limit) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out.written += n;
            lastProgress = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return true;
}

// ---- scenarios ---------------------------------------------------------------------------

enum class Load { None, Connect, Drip, FakeHosts, Stalled };

void RunScenario(benchmark::State& state, Load load, const char* name) {
    for (auto _ : state) {
        Row row;
        row.scenario = name;
        const int stalledCount = load == Load::Stalled ? g_counts.stalled : 0;
        relayclient::BrokerDesk desk;
        if (!desk.Start(stalledCount + 1)) {
            g_failed = true;
            return state.SkipWithError("broker did not start");
        }
        auto relay = peers::Relay::Start({}, {}, desk.Url());
        if (!relay) {
            g_failed = true;
            return state.SkipWithError("relay did not start");
        }
        const int port = relay->Port();
        const pid_t pid = relay->Proc().Pid();
        const long before = relayclient::VmRssKib(pid);

        std::vector<UniqueFd> held;
        std::jthread loader;
        std::vector<Stalled> stalled;
        switch (load) {
            case Load::None: break;
            case Load::Connect: held = OpenMany(port, g_counts.connections); break;
            case Load::Drip:
                held = OpenMany(port, g_counts.drippers);
                loader = std::jthread(Drip, std::ref(held));
                break;
            case Load::FakeHosts: loader = std::jthread(FakeHosts, port, g_counts.fakes); break;
            case Load::Stalled:
                // The relay pairs only so many from one address: the rest are refused, as they
                // should be, and the memory is that of the pairs it took.
                for (int i = 0; i < stalledCount; ++i) {
                    Stalled one;
                    if (Stall(port, desk, i + 1, one)) stalled.push_back(std::move(one));
                }
                if (stalled.empty()) {
                    g_failed = true;
                    return state.SkipWithError("no stalled pair was admitted");
                }
                row.stalled = static_cast<int>(stalled.size());
                row.stallsTried = stalledCount;
                break;
        }
        if (load != Load::None && load != Load::Stalled) std::this_thread::sleep_for(kLoadSettles);

        // Memory under load, before the real pair adds its own.
        row.rssKiB = relayclient::VmRssKib(pid) - before;
        const Queues relaySide = SocketQueues(port, true);
        row.sockets = relaySide.sockets;
        row.queued = relaySide.queued;
        row.kernel = relaySide.kernel;
        if (load == Load::Stalled) {
            long long written = 0;
            for (const auto& s : stalled) written += s.written;
            // What the hosts wrote and no socket holds is in the relay's pipes.
            row.piped = written - relaySide.queued - SocketQueues(port, false).queued;
        }

        const auto start = Clock::now();
        RealPair(port, desk, row);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        loader = {};
        held.clear();
        stalled.clear();
        relay->Proc().Stop();
        g_rows.push_back(row);
    }
}

void PrintTable() {
    std::printf("\n%-11s %13s %9s %12s %11s %10s %12s %12s %10s\n", "scenario", "real pair ms", "within 1s",
                "1 MiB passed", "relay conns", "relay RSS", "sock queues", "sock kernel", "pipes");
    for (const Row& r : g_rows) {
        char pairText[32] = "refused";
        if (r.paired) std::snprintf(pairText, sizeof pairText, "%.1f", r.pairMs);
        char pipeText[32] = "-";
        if (r.piped >= 0) std::snprintf(pipeText, sizeof pipeText, "%lld KiB", r.piped / 1024);
        std::printf("%-11s %13s %9s %12s %11d %6ld KiB %8lld KiB %8lld KiB %10s\n", r.scenario.c_str(), pairText,
                    r.paired && r.pairMs <= std::chrono::duration<double, std::milli>(kPairLimit).count() ? "yes" : "NO",
                    r.passed ? "yes" : "NO", r.sockets, r.rssKiB, r.queued / 1024, r.kernel / 1024, pipeText);
    }
    for (const Row& r : g_rows) {
        if (r.stalled <= 0) continue;
        const double n = r.stalled;
        std::printf("stalled pairs admitted from one address: %d of %d tried\n", r.stalled, r.stallsTried);
        std::printf("per stalled pair (%d pairs): relay RSS %.1f KiB, socket queues %.1f KiB, socket kernel %.1f KiB, "
                    "pipes %.1f KiB, kernel total (queues + pipes) %.1f KiB\n",
                    r.stalled, static_cast<double>(r.rssKiB) / n, static_cast<double>(r.queued) / 1024 / n,
                    static_cast<double>(r.kernel) / 1024 / n, static_cast<double>(r.piped) / 1024 / n,
                    static_cast<double>(r.queued + r.piped) / 1024 / n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_counts.connections = static_cast<int>(TakeFlag(argc, argv, "connections", kDefaultConnections));
    g_counts.drippers = static_cast<int>(TakeFlag(argc, argv, "drippers", kDefaultDrippers));
    g_counts.fakes = static_cast<int>(TakeFlag(argc, argv, "fakes", kDefaultFakes));
    g_counts.stalled = static_cast<int>(TakeFlag(argc, argv, "stalled", kDefaultStalled));
    if (g_counts.connections <= 0 || g_counts.drippers <= 0 || g_counts.fakes <= 0 || g_counts.stalled <= 0 ||
        g_counts.stalled > 1000) {
        std::fprintf(stderr, "relay_hostile_bench: counts must be positive (stalled at most 1000)\n");
        return 2;
    }
    // A thousand held connections, and the relay inherits the limit.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    const std::pair<const char*, Load> scenarios[] = {{"none", Load::None},
                                                      {"connect", Load::Connect},
                                                      {"drip", Load::Drip},
                                                      {"fake-hosts", Load::FakeHosts},
                                                      {"stalled", Load::Stalled}};
    for (const auto& [name, load] : scenarios) {
        benchmark::RegisterBenchmark((std::string("BM_Hostile/") + name).c_str(),
                                     [load = load, name = name](benchmark::State& s) { RunScenario(s, load, name); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (!InitializeBenchmark(argc, argv, {"--benchmark_repetitions=1"})) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return g_failed ? 1 : 0;
}
