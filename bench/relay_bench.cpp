// Relay throughput of dsrelay beside its anchors in the same run: socat as a plain TCP relay with
// a 256 KiB buffer (tuned, the fair yardstick), socat at its default 8 KiB buffer (labelled as
// such: it flatters any relay), and the same stream straight over loopback without a relay (the
// ceiling). Relays are started on 127.0.0.1 as separate processes (a fresh one per benchmark
// run, stopped by its pid). A dsrelay pair is a host and a viewer joined by shared-desktop id
// (the relay started --open); a socat pair is a sender connected to socat and the sink
// connection socat opens to a server of this program; a direct pair is a sender connected to
// that server. Bytes go one way in 1 MiB writes; only the transfer is timed, after every pair
// is set up.
//
// Runs: one pair carrying the whole size, and many pairs at once sharing it evenly. For dsrelay
// with many pairs, the relay's memory per pair: its VmRSS while the pairs are connected, less its
// VmRSS before, divided by the pairs. Prints throughputs and the ratios of dsrelay to each anchor.
//
// Pairing latency, with the relay admitting through a real pyrn-broker (--broker) and without
// (--open): median and p99 over every pairing of every repetition.
//
// Flags besides Google Benchmark's: --relay_mb=N (MiB per run, default 1024), --pairs=N (pairs
// of the many-pairs runs, default 64), --pairings=N (pairings per latency run, default 200). By default every benchmark runs as 5 shuffled repetitions
// of one transfer each and the figures are of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFlags.h"
#include "bench/RelayClient.h"
#include "bench/TimesReporter.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tests/peer/RelayPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr long kDefaultRelayMb = 1024;
constexpr long kDefaultPairs = 64;
constexpr auto kWaitLimit = 10s;         // any single wait without progress
constexpr auto kTransferLimit = 600s;    // a whole transfer, however slow
constexpr std::size_t kChunk = 1024 * 1024;   // one write, one read
constexpr int kPollMs = 1000;            // a poll wakes up at least this often to check its deadline
constexpr int kStartTries = 3;           // socat's port is picked before it binds: retry a clash
constexpr const char* kToken = "bench-token";
constexpr const char* kUserSid = "S-1-5";  // any user: the relay runs --open

constexpr const char* kTunedBuffer = "262144";  // socat -b: its copy buffer, as a tuned relay would have
constexpr double kGoalOverTuned = 1.3;

constexpr const char* kDsrelayName = "BM_Dsrelay";
constexpr const char* kSocatTunedName = "BM_SocatTuned";
constexpr const char* kSocatDefaultName = "BM_SocatDefault";
constexpr const char* kDirectName = "BM_Direct";
constexpr const char* kPairingOpenName = "BM_PairingOpen";
constexpr const char* kPairingBrokerName = "BM_PairingBroker";
constexpr long kDefaultPairings = 200;

struct Config {
    long long bytes = 0;  // per run, split over its pairs
    int pairs = 0;        // of the many-pairs runs
    int pairings = 0;     // pairings timed per pairing-latency run
};
Config g_config;
std::atomic<bool> g_failed{false};
std::vector<double> g_kibPerPair;  // one per dsrelay many-pairs run
std::vector<double> g_pairingOpenMs, g_pairingBrokerMs;  // every pairing of every run

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

// ---- sockets ----------------------------------------------------------------------------

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

UniqueFd Connect(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = Loopback(port);
    if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for events on one descriptor within kWaitLimit.
bool WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// A listening socket of this program on 127.0.0.1 (socat's target).
class Sink {
public:
    bool Open(int backlog) {
        m_fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (!m_fd || ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_fd.Get(), backlog) != 0 || ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        return true;
    }
    int Port() const { return m_port; }
    UniqueFd Accept() {
        if (!WaitFor(m_fd.Get(), POLLIN)) return {};
        return UniqueFd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    UniqueFd m_fd;
    int m_port = -1;
};

// ---- relays -----------------------------------------------------------------------------

// A relay process and the connected pairs through it: senders[i] feeds receivers[i].
struct Pairs {
    std::vector<UniqueFd> senders, receivers;
};

// count senders connected to port, each paired with the connection the sink accepts for it.
bool ConnectToSink(int port, Sink& sink, int count, Pairs& out) {
    for (int i = 0; i < count; ++i) {
        UniqueFd sender = Connect(port);
        if (!sender) return false;
        UniqueFd accepted = sink.Accept();
        if (!accepted) return false;
        out.senders.push_back(std::move(sender));
        out.receivers.push_back(std::move(accepted));
    }
    return true;
}

class DsrelayProcess {
public:
    bool Start(int maxPairs) {
        const std::string limit = std::to_string(std::max(maxPairs, 100));
        m_relay = peers::Relay::Start({"--max-pairs", limit, "--max-waiting", limit});
        if (!m_relay) return false;
        m_port = m_relay->Port();
        return true;
    }
    // Host first, then its viewer, each past its accept answer.
    bool Connect(int count, Pairs& out) {
        for (int i = 0; i < count; ++i) {
            const relayclient::Seat seat{std::to_string(m_nextId++), kUserSid, kToken, kUserSid};
            relayclient::Pair pair;
            if (!relayclient::Join(m_port, seat, relayclient::kRealSource, Clock::now() + kWaitLimit, pair)) return false;
            out.senders.push_back(std::move(pair.host));
            out.receivers.push_back(std::move(pair.viewer));
        }
        return true;
    }
    pid_t Pid() const { return m_relay ? m_relay->Proc().Pid() : -1; }
    // SIGTERM, then a bounded wait (SIGKILL after it).
    void Stop() {
        if (m_relay) m_relay->Proc().Stop();
    }

private:
    std::unique_ptr<peers::Relay> m_relay;
    int m_port = -1;
    long long m_nextId = 1;
};

// socat with its copy buffer given (tuned) or at its default 8 KiB.
template <bool Tuned>
class SocatProcess {
public:
    bool Start(int maxPairs) {
        if (!m_dir.Valid() || !m_sink.Open(std::max(maxPairs, 128))) return false;
        for (int attempt = 0; attempt < kStartTries; ++attempt) {
            m_port = peers::FreePort();
            if (m_port <= 0) return false;
            std::vector<std::string> argv{"socat"};
            if (Tuned) argv.insert(argv.end(), {"-b", kTunedBuffer});
            argv.push_back("TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr,fork");
            argv.push_back("TCP:127.0.0.1:" + std::to_string(m_sink.Port()));
            auto proc = peers::Process::Start(argv, m_dir.Path() / "socat.log");
            if (!proc) return false;
            m_proc = std::move(*proc);
            if (m_proc.WaitListening(m_port)) return true;
            m_proc.Stop();
        }
        return false;
    }
    // Each sender's connection through socat, then the sink's end of it.
    bool Connect(int count, Pairs& out) { return ConnectToSink(m_port, m_sink, count, out); }
    pid_t Pid() const { return m_proc.Pid(); }
    void Stop() { m_proc.Stop(); }

private:
    peers::TempDir m_dir{"vqrelaybench-"};
    Sink m_sink;
    peers::Process m_proc;
    int m_port = -1;
};

// No relay: each sender connects straight to the sink, the ceiling of any relay on this machine.
class DirectStream {
public:
    bool Start(int maxPairs) { return m_sink.Open(std::max(maxPairs, 128)); }
    bool Connect(int count, Pairs& out) { return ConnectToSink(m_sink.Port(), m_sink, count, out); }
    pid_t Pid() const { return -1; }
    void Stop() {}

private:
    Sink m_sink;
};

// ---- transfer ---------------------------------------------------------------------------

// Sends `each` bytes on every descriptor, then closes its write side; false on a failure or
// when no descriptor could move within kWaitLimit.
bool SendEach(const std::vector<UniqueFd>& fds, long long each, Clock::time_point deadline) {
    static const std::vector<char> data = [] {
        std::vector<char> d(kChunk);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>((i * 2654435761u) >> 13);
        return d;
    }();
    std::vector<long long> left(fds.size(), each);
    std::vector<pollfd> polls;
    auto lastProgress = Clock::now();
    for (;;) {
        polls.clear();
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (left[i] > 0) polls.push_back({fds[i].Get(), POLLOUT, 0});
        if (polls.empty()) return true;
        const auto now = Clock::now();
        if (now >= deadline || now - lastProgress >= kWaitLimit) return false;
        const int n = ::poll(polls.data(), polls.size(), kPollMs);
        if (n < 0 && errno != EINTR) return false;
        for (std::size_t i = 0, p = 0; n > 0 && i < fds.size(); ++i) {
            if (left[i] <= 0) continue;
            const short got = polls[p++].revents;
            if (got & (POLLERR | POLLNVAL)) return false;
            if (!(got & POLLOUT)) continue;
            const auto want = static_cast<std::size_t>(std::min<long long>(left[i], static_cast<long long>(kChunk)));
            const ssize_t sent = ::send(fds[i].Get(), data.data(), want, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            left[i] -= sent;
            lastProgress = Clock::now();
            if (left[i] == 0) ::shutdown(fds[i].Get(), SHUT_WR);
        }
    }
}

// Counts bytes on every descriptor until each has `each`; more, or an early end, is a fault.
bool ReceiveEach(const std::vector<UniqueFd>& fds, long long each, Clock::time_point deadline) {
    std::vector<char> buffer(kChunk);
    std::vector<long long> got(fds.size(), 0);
    std::vector<pollfd> polls;
    auto lastProgress = Clock::now();
    for (;;) {
        polls.clear();
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (got[i] < each) polls.push_back({fds[i].Get(), POLLIN, 0});
        if (polls.empty()) return true;
        const auto now = Clock::now();
        if (now >= deadline || now - lastProgress >= kWaitLimit) return false;
        const int n = ::poll(polls.data(), polls.size(), kPollMs);
        if (n < 0 && errno != EINTR) return false;
        for (std::size_t i = 0, p = 0; n > 0 && i < fds.size(); ++i) {
            if (got[i] >= each) continue;
            if (!(polls[p++].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Discarded in the kernel: the load generator should cost less than the relays it measures.
            const ssize_t r = ::recv(fds[i].Get(), buffer.data(), buffer.size(), MSG_TRUNC);
            if (r < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            if (r == 0) return false;
            got[i] += r;
            lastProgress = Clock::now();
            if (got[i] > each) return false;
        }
    }
}

// The timed part: every sender pushes its share while this thread counts what arrives.
std::optional<double> Transfer(const Pairs& pairs, long long each) {
    for (const auto& fd : pairs.senders)
        if (!SetNonBlocking(fd.Get())) return std::nullopt;
    for (const auto& fd : pairs.receivers)
        if (!SetNonBlocking(fd.Get())) return std::nullopt;
    const auto deadline = Clock::now() + kTransferLimit;
    const auto start = Clock::now();
    bool sent = false;
    std::jthread sender([&] { sent = SendEach(pairs.senders, each, deadline); });
    const bool received = ReceiveEach(pairs.receivers, each, deadline);
    const auto end = Clock::now();
    sender.join();
    if (!sent || !received) return std::nullopt;
    return std::chrono::duration<double>(end - start).count();
}

// ---- benchmarks -------------------------------------------------------------------------

template <typename Relay>
void RunRelay(benchmark::State& state, bool measureMemory) {
    const int count = static_cast<int>(state.range(0));
    const long long each = g_config.bytes / count;
    for (auto _ : state) {
        // A fresh relay per run: its memory before the pairs is its own, not a previous run's.
        Relay relay;
        if (!relay.Start(count)) return Fail(state, "relay did not start");
        const long before = measureMemory ? relayclient::VmRssKib(relay.Pid()) : -1;
        Pairs pairs;
        if (!relay.Connect(count, pairs)) return Fail(state, "pairs did not connect");
        long with = measureMemory ? relayclient::VmRssKib(relay.Pid()) : -1;
        const auto seconds = Transfer(pairs, each);
        if (!seconds) return Fail(state, "transfer failed or stalled");
        state.SetIterationTime(*seconds);
        // The pairs are still connected, every buffer of theirs made.
        if (measureMemory) with = std::max(with, relayclient::VmRssKib(relay.Pid()));
        if (measureMemory && before > 0 && with > 0) {
            const double perPair = static_cast<double>(with - before) / count;
            state.counters["rss_KiB_per_pair"] = perPair;
            if (count > 1) g_kibPerPair.push_back(perPair);
        }
        pairs = {};
        relay.Stop();
    }
    state.SetBytesProcessed(state.iterations() * each * count);
    state.counters["pairs"] = count;
}

void BM_Dsrelay(benchmark::State& s) { RunRelay<DsrelayProcess>(s, true); }
void BM_SocatTuned(benchmark::State& s) { RunRelay<SocatProcess<true>>(s, false); }
void BM_SocatDefault(benchmark::State& s) { RunRelay<SocatProcess<false>>(s, false); }
void BM_Direct(benchmark::State& s) { RunRelay<DirectStream>(s, false); }

// Pairing latency: from the host sending its line to the viewer holding the relay's accept,
// the host's accept in between (a viewer can only join a desktop already hosted). With a broker,
// both lines wait for its verdict; each pairing gets a fresh desktop and viewer grant, untimed.
void RunPairing(benchmark::State& state, bool broker, std::vector<double>& samples) {
    relayclient::BrokerDesk desk;
    if (broker && !desk.Start(1)) return Fail(state, "broker did not start");
    auto relay = peers::Relay::Start({}, {}, broker ? desk.Url() : std::string());
    if (!relay) return Fail(state, "relay did not start");
    long long next = 1;
    for (auto _ : state) {
        const relayclient::Seat seat =
            broker ? desk.Open(0) : relayclient::Seat{std::to_string(next++), kUserSid, kToken, kUserSid};
        if (seat.desktop.empty()) return Fail(state, "broker gave no desktop");
        const auto deadline = Clock::now() + kWaitLimit;
        UniqueFd host = relayclient::Connect(relay->Port());
        UniqueFd viewer = relayclient::Connect(relay->Port());
        if (!host || !viewer) return Fail(state, "cannot connect");
        const auto start = Clock::now();
        const bool paired = relayclient::SendAll(host.Get(), seat.HostLine(), deadline) &&
                            relayclient::ReadAccept(host.Get(), deadline) &&
                            relayclient::SendAll(viewer.Get(), seat.JoinLine(), deadline) &&
                            relayclient::ReadAccept(viewer.Get(), deadline);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!paired) return Fail(state, "pairing refused or timed out");
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000.0);
    }
}

void BM_PairingOpen(benchmark::State& s) { RunPairing(s, false, g_pairingOpenMs); }
void BM_PairingBroker(benchmark::State& s) { RunPairing(s, true, g_pairingBrokerMs); }

// The value below which the given share of samples lie (nearest rank).
double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(rank, v.size() - 1)];
}

double MibPerSecond(double ms) { return static_cast<double>(g_config.bytes) / (1024.0 * 1024.0) / (ms / 1000.0); }

// The median (or best) time of one benchmark at a pair count; 0 when it did not run or failed.
double TimeOf(const TimesReporter::Times& times, const char* name, int count) {
    const auto it = times.find(std::string(name) + "/" + std::to_string(count) + "/iterations:1/manual_time");
    return it == times.end() ? 0.0 : it->second;
}

void PrintSummary(const TimesReporter::Times& times, const char* kind) {
    struct Row {
        const char* name;
        const char* label;
    };
    static constexpr Row kRows[] = {{kDsrelayName, "dsrelay"},
                                    {kSocatTunedName, "socat -b 262144 (tuned)"},
                                    {kSocatDefaultName, "socat default 8 KiB buffer (flatters a relay)"},
                                    {kDirectName, "direct loopback, no relay (ceiling)"}};
    std::vector<int> counts{1};
    if (g_config.pairs != 1) counts.push_back(g_config.pairs);
    for (const int count : counts) {
        const std::string what = count == 1 ? "one pair" : std::to_string(count) + " pairs aggregate";
        for (const Row& row : kRows)
            if (const double ms = TimeOf(times, row.name, count); ms > 0)
                std::printf("%s, %s (%s): %.0f MiB/s\n", row.label, what.c_str(), kind, MibPerSecond(ms));
        const double ds = TimeOf(times, kDsrelayName, count);
        if (ds <= 0) continue;
        // Throughput ratios are time ratios the other way round.
        if (const double t = TimeOf(times, kSocatTunedName, count); t > 0)
            std::printf("ratio (%s) %s throughput dsrelay/socat-tuned: %.2f (goal >= %.1f)\n", kind, what.c_str(), t / ds,
                        kGoalOverTuned);
        if (const double t = TimeOf(times, kDirectName, count); t > 0)
            std::printf("ratio (%s) %s throughput dsrelay/direct: %.2f (at most 1)\n", kind, what.c_str(), t / ds);
        if (const double t = TimeOf(times, kSocatDefaultName, count); t > 0)
            std::printf("ratio (%s) %s throughput dsrelay/socat-default-buffer: %.2f (flattering)\n", kind, what.c_str(),
                        t / ds);
    }
    for (const auto& [label, samples] : {std::pair{"--open", &g_pairingOpenMs}, std::pair{"--broker", &g_pairingBrokerMs}})
        if (!samples->empty())
            std::printf("pairing latency %s (%zu pairings): median %.3f ms, p99 %.3f ms\n", label, samples->size(),
                        Quantile(*samples, 0.5), Quantile(*samples, 0.99));
    if (!g_kibPerPair.empty()) {
        auto v = g_kibPerPair;
        std::sort(v.begin(), v.end());
        std::printf("dsrelay memory per pair with %d pairs (median of %zu): %.1f KiB\n", g_config.pairs, v.size(),
                    v[v.size() / 2]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long relayMb = TakeFlag(argc, argv, "relay_mb", kDefaultRelayMb);
    const long pairs = TakeFlag(argc, argv, "pairs", kDefaultPairs);
    const long pairings = TakeFlag(argc, argv, "pairings", kDefaultPairings);
    if (relayMb <= 0 || pairs <= 0 || pairs > 10000 || pairings <= 0) {
        std::fprintf(stderr, "relay_bench: --relay_mb, --pairs and --pairings must be positive (pairs at most 10000)\n");
        return 2;
    }
    g_config.pairings = static_cast<int>(pairings);
    g_config.bytes = static_cast<long long>(relayMb) * 1024 * 1024;
    g_config.pairs = static_cast<int>(pairs);
    // Two sockets per pair on this side.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }

    for (auto [name, fn] : {std::pair{kDsrelayName, &BM_Dsrelay}, std::pair{kSocatTunedName, &BM_SocatTuned},
                            std::pair{kSocatDefaultName, &BM_SocatDefault}, std::pair{kDirectName, &BM_Direct}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn)->Arg(1);
        if (pairs != 1) b->Arg(pairs);
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    for (auto [name, fn] : {std::pair{kPairingOpenName, &BM_PairingOpen}, std::pair{kPairingBrokerName, &BM_PairingBroker}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(pairings)->UseManualTime()->Unit(benchmark::kMicrosecond);

    // Fewer repetitions than the other comparisons: each one moves a GiB through each relay.
    if (!InitializeBenchmark(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                                          "--benchmark_report_aggregates_only=true"}))
        return 1;
    TimesReporter reporter(PrintSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
