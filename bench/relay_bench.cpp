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
// Flags besides Google Benchmark's: --relay_mb=N (MiB per run, default 1024), --pairs=N (pairs
// of the many-pairs runs, default 64). By default every benchmark runs as 5 shuffled repetitions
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
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFlags.h"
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

constexpr const char* kTunedBuffer = "262144";  // socat -b: its copy buffer, as a tuned relay would have
constexpr double kGoalOverTuned = 1.3;

constexpr const char* kDsrelayName = "BM_Dsrelay";
constexpr const char* kSocatTunedName = "BM_SocatTuned";
constexpr const char* kSocatDefaultName = "BM_SocatDefault";
constexpr const char* kDirectName = "BM_Direct";

struct Config {
    long long bytes = 0;  // per run, split over its pairs
    int pairs = 0;        // of the many-pairs runs
};
Config g_config;
std::atomic<bool> g_failed{false};
std::vector<double> g_kibPerPair;  // one per dsrelay many-pairs run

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

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        if (!WaitFor(fd, POLLOUT)) return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The relay's answer, head and Content-Length body, read byte-exact so no stream byte is taken.
bool ReadAccept(int fd) {
    std::string text;
    char c = 0;
    while (text.find("\r\n\r\n") == std::string::npos) {
        if (text.size() > 4096 || !WaitFor(fd, POLLIN) || ::recv(fd, &c, 1, 0) != 1) return false;
        text.push_back(c);
    }
    const auto at = text.find("Content-Length: ");
    std::size_t length = at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + 16, nullptr, 10);
    std::string body;
    while (body.size() < length) {
        if (!WaitFor(fd, POLLIN) || ::recv(fd, &c, 1, 0) != 1) return false;
        body.push_back(c);
    }
    return text.starts_with("HTTP/1.0 200") && body == "200";
}

// The client's request form: the line ends inside the path, then one more line end.
std::string RelayRequest(const std::string& query) {
    return "GET /kXDsProxy?" + query + "\n HTTP/1.0\nUser-Agent: Tembrix/1.0\n\n\n";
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

long VmRssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

// A relay process and the connected pairs through it: senders[i] feeds receivers[i].
struct Pairs {
    std::vector<UniqueFd> senders, receivers;
};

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
            const std::string id = std::to_string(m_nextId++);
            UniqueFd host = ::Connect(m_port);
            if (!host ||
                !SendAll(host.Get(), RelayRequest("operation=host&shareddesktopSID=" + id +
                                                  "&userSID=S-1-5&threshold=3&tok=" + kToken)) ||
                !ReadAccept(host.Get()))
                return false;
            UniqueFd viewer = ::Connect(m_port);
            if (!viewer || !SendAll(viewer.Get(), RelayRequest("operation=join&userSID=S-1-5&shareddesktopSID=" + id)) ||
                !ReadAccept(viewer.Get()))
                return false;
            out.senders.push_back(std::move(host));
            out.receivers.push_back(std::move(viewer));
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
    bool Connect(int count, Pairs& out) {
        for (int i = 0; i < count; ++i) {
            UniqueFd sender = ::Connect(m_port);
            if (!sender) return false;
            UniqueFd sink = m_sink.Accept();
            if (!sink) return false;
            out.senders.push_back(std::move(sender));
            out.receivers.push_back(std::move(sink));
        }
        return true;
    }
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
    bool Connect(int count, Pairs& out) {
        for (int i = 0; i < count; ++i) {
            UniqueFd sender = ::Connect(m_sink.Port());
            if (!sender) return false;
            UniqueFd sink = m_sink.Accept();
            if (!sink) return false;
            out.senders.push_back(std::move(sender));
            out.receivers.push_back(std::move(sink));
        }
        return true;
    }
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
        const long before = measureMemory ? VmRssKib(relay.Pid()) : -1;
        Pairs pairs;
        if (!relay.Connect(count, pairs)) return Fail(state, "pairs did not connect");
        long with = measureMemory ? VmRssKib(relay.Pid()) : -1;
        const auto seconds = Transfer(pairs, each);
        if (!seconds) return Fail(state, "transfer failed or stalled");
        state.SetIterationTime(*seconds);
        // The pairs are still connected, every buffer of theirs made.
        if (measureMemory) with = std::max(with, VmRssKib(relay.Pid()));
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
    if (relayMb <= 0 || pairs <= 0 || pairs > 10000) {
        std::fprintf(stderr, "relay_bench: --relay_mb and --pairs must be positive (pairs at most 10000)\n");
        return 2;
    }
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

    // Fewer repetitions than the other comparisons: each one moves a GiB through each relay.
    if (!InitializeBenchmark(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                                          "--benchmark_report_aggregates_only=true"}))
        return 1;
    TimesReporter reporter(PrintSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
