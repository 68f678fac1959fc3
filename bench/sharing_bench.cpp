// A real desktop seen through the product beside the same desktop seen directly, in one run.
// The desktop is Xvnc on 127.0.0.1 (-SecurityTypes None, 640x480); a staged installation runs
// the broker simulator, dsrelay and corvane with its plug-in; `kxds host --forward` shares the
// desktop and `kxds connect --listen` joins it, the broker choosing the LAN path ("listen") or
// the relay by the desktop's name. The viewer is the minimal RFB client of bench/RfbViewer.h.
//
//   BM_FirstFrame/lan|relay  one join per iteration: from starting `kxds connect --listen` to the
//                            end of the first framebuffer update read through it; each iteration
//                            also joins straight to Xvnc (the anchor), the two in alternating order;
//                            listening_ms: the part until kxds connect said it listens
//   BM_FrameRate/lan|relay   updates per second a viewer reads while a painter thread of this
//                            program repaints the root window in alternating colours, through the
//                            path and straight to Xvnc, one window each in alternating order
// Each row's counters hold the path's figure, the direct one and their ratio (path / direct);
// the summary gives medians over every join and window, and their spread (CV).
//
// Flags besides Google Benchmark's: --joins=N (joins per run, default 10), --fps_ms=N (the
// length of one frame-rate window, default 3000). By default 3 shuffled repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFlags.h"
#include "bench/RfbViewer.h"
#include "bench/TimesReporter.h"
#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/peer/RelayPeer.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kAnn[] = "ann:pw-Ann-3390:Ann";
constexpr char kLogin[] = "operation=login&client=vncviewer&usehttp=0&username=ann&password=pw-Ann-3390";
constexpr char kRelayPassword[] = "pw-Ann-3390";  // the host's relay token is its user's password
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kStepLimit = 20s;        // one join, one update, one program's line or exit
constexpr auto kLinePoll = 1ms;         // kxds's "listening" line is inside the timed join
constexpr int kPaintHz = 250;           // the painter's repaints per second
constexpr auto kPaintLimit = 600s;      // a painter left running ends by itself
constexpr const char* kServerFrameRate = "250";  // Xvnc's default 60 would cap both sides alike
constexpr int kXvncAttempts = 5;
constexpr int kFirstDisplay = 120;
constexpr int kDisplayCount = 60;
constexpr long kDefaultJoins = 10;
constexpr long kDefaultFpsMs = 3000;

enum Path { kLan, kRelay, kPathCount };
constexpr const char* kPathName[kPathCount] = {"lan", "relay"};  // the desktop's name picks the path

struct Samples {
    std::vector<double> path, direct;
};
Samples g_firstFrameMs[kPathCount];
Samples g_fps[kPathCount];
std::vector<double> g_listeningMs[kPathCount];  // of each join: until kxds connect said "listening"
long g_joins = kDefaultJoins;
std::chrono::milliseconds g_fpsWindow{kDefaultFpsMs};
std::atomic<bool> g_failed{false};

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

double Cv(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    double sum = 0, squares = 0;
    for (const double x : v) sum += x;
    const double mean = sum / static_cast<double>(v.size());
    for (const double x : v) squares += (x - mean) * (x - mean);
    return std::sqrt(squares / static_cast<double>(v.size() - 1)) / mean;
}

// ---- the desktop ------------------------------------------------------------------------

// Xvnc on a free display, its RFB port on 127.0.0.1 only, no authentication, no X over TCP.
class Desktop {
public:
    bool Start() {
        int next = static_cast<int>(::getpid() % kDisplayCount);
        for (int attempt = 0; attempt < kXvncAttempts; ++attempt) {
            m_display = -1;
            for (int i = 0; i < kDisplayCount && m_display < 0; ++i, ++next) {
                const int n = kFirstDisplay + next % kDisplayCount;
                std::error_code ec;
                if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec) &&
                    !fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec))
                    m_display = n;
            }
            m_port = peers::FreePort();
            if (m_display < 0 || m_port <= 0) return false;
            auto proc = peers::Process::Start({"Xvnc", Display(), "-geometry", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                               "-rfbport", std::to_string(m_port), "-interface", "127.0.0.1",
                                               "-SecurityTypes", "None", "-nolisten", "tcp", "-AlwaysShared",
                                               "-FrameRate", kServerFrameRate},
                                              m_dir.Path() / "xvnc.log");
            if (!proc) return false;
            m_proc = std::move(*proc);
            if (m_proc.WaitListening(m_port)) return true;
            std::fprintf(stderr, "sharing_bench: Xvnc %s not ready:\n%s\n", Display().c_str(),
                         peers::Tail(m_dir.Path() / "xvnc.log").c_str());
            m_proc.Stop();
        }
        return false;
    }
    int Port() const { return m_port; }
    std::string Display() const { return ":" + std::to_string(m_display); }

private:
    peers::TempDir m_dir{"vqsharebench-"};  // declared first: removed after the server has stopped
    peers::Process m_proc;
    int m_display = -1;
    int m_port = -1;
};

// Repaints the desktop's root window in alternating colours kPaintHz times a second, each
// repaint waited for (XSync), until stopped or kPaintLimit has passed.
class Painter {
public:
    bool Start(const std::string& display) {
        m_x = ::XOpenDisplay(display.c_str());
        if (!m_x) return false;
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
        return true;
    }
    ~Painter() {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
        if (m_x) ::XCloseDisplay(m_x);
    }

private:
    void Run(std::stop_token stop) {
        const int screen = DefaultScreen(m_x);
        const Window root = RootWindow(m_x, screen);
        GC gc = ::XCreateGC(m_x, root, 0, nullptr);
        const unsigned long colours[] = {0xc03030, 0x3060c0};
        const auto end = Clock::now() + kPaintLimit;
        auto next = Clock::now();
        for (unsigned i = 0; !stop.stop_requested() && Clock::now() < end; ++i) {
            ::XSetForeground(m_x, gc, colours[i % 2]);
            ::XFillRectangle(m_x, root, gc, 0, 0, kWidth, kHeight);
            ::XSync(m_x, False);
            next += std::chrono::microseconds(1'000'000 / kPaintHz);
            std::this_thread::sleep_until(next);
        }
        ::XFreeGC(m_x, gc);
        ::XSync(m_x, False);
    }

    ::Display* m_x = nullptr;
    std::jthread m_thread;
};

// ---- the installation -------------------------------------------------------------------

// The first line of a program's output that starts with prefix, once it is there.
std::optional<std::string> WaitForLine(const fs::path& output, const std::string& prefix, std::chrono::milliseconds step) {
    const auto end = Clock::now() + kStepLimit;
    while (Clock::now() < end) {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) return line;
        std::this_thread::sleep_for(step);
    }
    return std::nullopt;
}

class Rig {
public:
    // Empty on success, else why not.
    std::string Start() {
        if (!m_desktop.Start()) return "Xvnc did not start";
        const int relayPort = peers::FreePort();
        if (!m_install.Stage({kAnn}, 10,
                             {"--share-path-for", "lan=listen-lan", "--share-path-for", "relay=relay", "--relay",
                              "127.0.0.1:" + std::to_string(relayPort)}))
            return "the installation was not staged";
        m_relay = peers::Relay::Start({"--listen", "127.0.0.1:" + std::to_string(relayPort)}, {},
                                      "http://127.0.0.1:" + std::to_string(m_install.Broker().Port()));
        if (!m_relay) return "dsrelay did not start";
        if (!m_install.StartCorvane()) return "corvane did not start: " + peers::Tail(m_install.Dir() / "corvane.out");
        if (const auto run = m_install.Kxds({kLogin}); run.exitCode != 0) return "kxds login failed: " + run.output;
        return {};
    }
    ~Rig() {
        if (m_install.Corvane().Alive()) {
            m_install.Corvane().Signal(SIGTERM);
            m_install.Corvane().WaitExit(e2e::kStartLimit);
        }
    }

    Desktop& Screen() { return m_desktop; }

    // `kxds host` sharing the desktop under the path's name, once it says it shares.
    std::optional<peers::Process> Host(Path path, std::string& why) {
        const std::string out = "host-" + std::to_string(++m_runs) + ".out";
        auto host = m_install.StartProgram({VQ_KXDS, "host", "--forward", "127.0.0.1:" + std::to_string(m_desktop.Port()),
                                            "--port", std::to_string(peers::FreePort()), "--name", kPathName[path]},
                                           out, {std::string("KXDS_PASSWORD=") + kRelayPassword});
        if (host && WaitForLine(m_install.Dir() / out, "sharing ", peers::kPollStep)) return host;
        why = "kxds host did not share: " + peers::Tail(m_install.Dir() / out);
        return std::nullopt;
    }
    // SIGTERM: the host stops sharing and tells the broker; bounded, then killed.
    static bool StopHost(std::optional<peers::Process>& host) {
        host->Signal(SIGTERM);
        const bool clean = host->WaitExit(kStepLimit) == 0;
        host->Stop();
        return clean;
    }

    // `kxds connect --listen` started; the port it listens on once it says so.
    std::optional<peers::Process> Join(int& port, std::string& why) {
        const std::string out = "viewer-" + std::to_string(++m_runs) + ".out";
        auto viewer = m_install.StartProgram({VQ_KXDS, "connect", "--alias", "ann", "--listen", "127.0.0.1:0"}, out);
        constexpr std::string_view kListening = "listening 127.0.0.1:";
        const auto line = viewer ? WaitForLine(m_install.Dir() / out, std::string(kListening), kLinePoll) : std::nullopt;
        if (!line) {
            why = "kxds connect did not listen: " + peers::Tail(m_install.Dir() / out);
            return std::nullopt;
        }
        port = std::atoi(line->c_str() + kListening.size());
        return viewer;
    }

private:
    Desktop m_desktop;
    e2e::Installation m_install;
    std::unique_ptr<peers::Relay> m_relay;
    int m_runs = 0;
};
std::unique_ptr<Rig> g_rig;

// A relay connection carries one viewer: kxds host ends when that viewer leaves, and the next
// join through the relay needs a new host. The LAN path's host serves viewer after viewer.
bool HostServes(Path path) { return path == kLan; }

// The path's host running, started anew when it has ended; the start is never timed.
bool EnsureHost(Path path, std::optional<peers::Process>& host, std::string& why) {
    if (host && host->Alive()) return true;
    if (host && host->ExitCode() != 0) {
        why = "kxds host ended with " + std::to_string(host->ExitCode());
        return false;
    }
    host = g_rig->Host(path, why);
    return host.has_value();
}

// After a viewer left: a relay host must end by itself and cleanly.
bool AfterViewer(Path path, std::optional<peers::Process>& host, std::string& why) {
    if (HostServes(path)) return true;
    if (host->WaitExit(kStepLimit) == 0) return true;
    why = "kxds host did not end cleanly after its relay viewer left";
    return false;
}

// Connects, shakes hands and reads the first (full) update.
bool FirstFrame(rfb::Viewer& viewer, int port, std::string& why) {
    const auto deadline = Clock::now() + kStepLimit;
    const bool ok = viewer.Connect(port, deadline) && viewer.Handshake(deadline) &&
                    viewer.RequestUpdate(false, deadline) && viewer.ReadUpdate(deadline);
    if (!ok) why = viewer.Error();
    return ok;
}

// Milliseconds from connecting straight to Xvnc to the first update read.
std::optional<double> DirectJoin(std::string& why) {
    const auto start = Clock::now();
    rfb::Viewer viewer;
    if (!FirstFrame(viewer, g_rig->Screen().Port(), why)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from starting `kxds connect` to the first update read through it; the viewer
// then leaves and kxds connect must end cleanly (not timed).
std::optional<double> PathJoin(double& listeningMs, std::string& why) {
    const auto start = Clock::now();
    int port = 0;
    auto kxds = g_rig->Join(port, why);
    if (!kxds) return std::nullopt;
    listeningMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    rfb::Viewer viewer;
    if (!FirstFrame(viewer, port, why)) {
        why = "through kxds connect: " + why;
        return std::nullopt;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    viewer.Close();
    if (kxds->WaitExit(kStepLimit) != 0) {
        why = "kxds connect did not end cleanly after the viewer left";
        return std::nullopt;
    }
    return ms;
}

void BM_FirstFrame(benchmark::State& state, Path path) {
    std::string why;
    std::optional<peers::Process> host;
    std::vector<double> pathMs, directMs, listeningMs;
    bool directFirst = false;
    for (auto _ : state) {
        if (!EnsureHost(path, host, why)) return Fail(state, why);
        directFirst = !directFirst;
        std::optional<double> viaPath, direct;
        double listening = 0;
        if (directFirst) direct = DirectJoin(why);
        if (!directFirst || direct) viaPath = PathJoin(listening, why);
        if (viaPath && !AfterViewer(path, host, why)) viaPath.reset();
        if (!directFirst && viaPath) direct = DirectJoin(why);
        if (!viaPath || !direct) return Fail(state, why);
        state.SetIterationTime(*viaPath / 1000.0);
        pathMs.push_back(*viaPath);
        directMs.push_back(*direct);
        listeningMs.push_back(listening);
    }
    if (host->Alive() && !Rig::StopHost(host)) return Fail(state, "kxds host did not end cleanly");
    auto& all = g_firstFrameMs[path];
    all.path.insert(all.path.end(), pathMs.begin(), pathMs.end());
    all.direct.insert(all.direct.end(), directMs.begin(), directMs.end());
    g_listeningMs[path].insert(g_listeningMs[path].end(), listeningMs.begin(), listeningMs.end());
    state.counters["listening_ms"] = Median(listeningMs);
    state.counters["path_ms"] = Median(pathMs);
    state.counters["direct_ms"] = Median(directMs);
    state.counters["ratio"] = Median(pathMs) / Median(directMs);
}

// Updates per second over one window, incremental requests sent as each update ends; bytes
// per second in mib. The first (full) update is read before the window opens.
std::optional<double> FrameRate(int port, double& mibPerSecond, std::string& why) {
    rfb::Viewer viewer;
    if (!FirstFrame(viewer, port, why)) return std::nullopt;
    const std::uint64_t updates = viewer.Updates(), bytes = viewer.Bytes();
    const auto start = Clock::now();
    const auto end = start + g_fpsWindow;
    while (Clock::now() < end) {
        const auto deadline = Clock::now() + kStepLimit;
        if (!viewer.RequestUpdate(true, deadline) || !viewer.ReadUpdate(deadline)) {
            why = viewer.Error();
            return std::nullopt;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    mibPerSecond = static_cast<double>(viewer.Bytes() - bytes) / (1024.0 * 1024.0) / seconds;
    return static_cast<double>(viewer.Updates() - updates) / seconds;
}

void BM_FrameRate(benchmark::State& state, Path path) {
    std::string why;
    std::optional<peers::Process> host;
    Painter painter;
    if (!painter.Start(g_rig->Screen().Display())) return Fail(state, "cannot open the desktop's X display");
    static bool directFirst = false;
    for (auto _ : state) {
        directFirst = !directFirst;
        std::optional<double> viaPath, direct;
        double pathMib = 0, directMib = 0;
        int port = 0;
        std::optional<peers::Process> kxds;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == directFirst) {
                direct = FrameRate(g_rig->Screen().Port(), directMib, why);
                if (!direct) return Fail(state, "direct: " + why);
            } else {
                if (!EnsureHost(path, host, why)) return Fail(state, why);
                kxds = g_rig->Join(port, why);
                if (!kxds) return Fail(state, why);
                viaPath = FrameRate(port, pathMib, why);
                if (!viaPath) return Fail(state, "through kxds connect: " + why);
                if (kxds->WaitExit(kStepLimit) != 0) return Fail(state, "kxds connect did not end cleanly");
                if (!AfterViewer(path, host, why)) return Fail(state, why);
            }
        }
        state.SetIterationTime(g_fpsWindow.count() / 1000.0);
        g_fps[path].path.push_back(*viaPath);
        g_fps[path].direct.push_back(*direct);
        state.counters["path_fps"] = *viaPath;
        state.counters["direct_fps"] = *direct;
        state.counters["ratio"] = *viaPath / *direct;
        state.counters["path_MiB_s"] = pathMib;
        state.counters["direct_MiB_s"] = directMib;
    }
    if (host && host->Alive() && !Rig::StopHost(host)) return Fail(state, "kxds host did not end cleanly");
}

void PrintSummary(const TimesReporter::Times&, const char*) {
    std::vector<double> allDirectMs, allDirectFps;
    for (int p = 0; p < kPathCount; ++p) {
        allDirectMs.insert(allDirectMs.end(), g_firstFrameMs[p].direct.begin(), g_firstFrameMs[p].direct.end());
        allDirectFps.insert(allDirectFps.end(), g_fps[p].direct.begin(), g_fps[p].direct.end());
    }
    if (!allDirectMs.empty())
        std::printf("time to first frame, direct to Xvnc (%zu joins): median %.2f ms, p90 %.2f ms, CV %.2f\n",
                    allDirectMs.size(), Median(allDirectMs), Quantile(allDirectMs, 0.9), Cv(allDirectMs));
    for (int p = 0; p < kPathCount; ++p) {
        const Samples& s = g_firstFrameMs[p];
        if (s.path.empty()) continue;
        std::printf("time to first frame, %s path (%zu joins): median %.2f ms, p90 %.2f ms, CV %.2f (kxds connect "
                    "listening after %.2f ms); paired direct median %.2f ms; ratio %s/direct %.2f\n",
                    kPathName[p], s.path.size(), Median(s.path), Quantile(s.path, 0.9), Cv(s.path),
                    Median(g_listeningMs[p]), Median(s.direct),
                    kPathName[p], Median(s.path) / Median(s.direct));
    }
    if (!allDirectFps.empty())
        std::printf("frame rate, direct to Xvnc (%zu windows of %lld ms): median %.1f fps, CV %.2f\n", allDirectFps.size(),
                    static_cast<long long>(g_fpsWindow.count()), Median(allDirectFps), Cv(allDirectFps));
    for (int p = 0; p < kPathCount; ++p) {
        const Samples& s = g_fps[p];
        if (s.path.empty()) continue;
        std::printf("frame rate, %s path (%zu windows): median %.1f fps, CV %.2f; paired direct median %.1f fps; "
                    "ratio %s/direct %.2f\n",
                    kPathName[p], s.path.size(), Median(s.path), Cv(s.path), Median(s.direct), kPathName[p],
                    Median(s.path) / Median(s.direct));
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_joins = TakeFlag(argc, argv, "joins", kDefaultJoins);
    const long fpsMs = TakeFlag(argc, argv, "fps_ms", kDefaultFpsMs);
    if (g_joins <= 0 || fpsMs <= 0) {
        std::fprintf(stderr, "sharing_bench: --joins and --fps_ms must be positive\n");
        return 2;
    }
    g_fpsWindow = std::chrono::milliseconds(fpsMs);
    // The painter's X connection is used from its own thread.
    if (!::XInitThreads()) return 1;

    for (const Path p : {kLan, kRelay}) {
        benchmark::RegisterBenchmark((std::string("BM_FirstFrame/") + kPathName[p]).c_str(), BM_FirstFrame, p)
            ->Iterations(g_joins)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_FrameRate/") + kPathName[p]).c_str(), BM_FrameRate, p)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (!InitializeBenchmark(argc, argv, {"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true",
                                          "--benchmark_report_aggregates_only=true"}))
        return 1;
    g_rig = std::make_unique<Rig>();
    if (const std::string why = g_rig->Start(); !why.empty()) {
        std::fprintf(stderr, "sharing_bench: %s\n", why.c_str());
        g_rig.reset();
        return 1;
    }
    TimesReporter reporter(PrintSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_rig.reset();
    return g_failed ? 1 : 0;
}
