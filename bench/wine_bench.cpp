// What Wine adds to the shared-desktop channel and to the socket hand-over: the same probe
// programs, built for Linux and for Windows, run natively and under Wine in turn.
//   BM_ChannelRoundTrip*  channel round trips against an echo server the probe starts
//   BM_HandOver*          "operation=host&port=0" through a running host (corvane, its plug-in
//                         and the broker simulator), the listening socket handed into the probe
// Each iteration is one probe run; its time is the probe's median. Prints the ratios Wine/Linux
// at the end. Needs the Windows build (VQ_WINDOWS_BUILD_DIR).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bench/TimesReporter.h"
#include "runtime/Flavor.h"
#include "tests/peer/PeerProcess.h"
#include "tests/wine/WineFolder.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

namespace fs = std::filesystem;

constexpr const char* kPairs[][3] = {
    {"channel round trip", "BM_ChannelRoundTripLinux/iterations:5/manual_time",
     "BM_ChannelRoundTripWine/iterations:5/manual_time"},
    {"hand-over", "BM_HandOverLinux/iterations:5/manual_time", "BM_HandOverWine/iterations:5/manual_time"},
};
constexpr const char* kRounds = "3000";
constexpr const char* kHandOvers = "200";
constexpr auto kProbeLimit = std::chrono::seconds(120);
constexpr char kUser[] = "ann:pw-Ann-7731:Ann";
constexpr char kLogin[] = "operation=login&client=zaravazud&usehttp=0&username=ann&password=pw-Ann-7731";

// Runs a probe to its end; the figure it printed after key, or none.
std::optional<double> RunProbe(const std::vector<std::string>& argv, const std::string& key,
                               const std::vector<std::string>& env = {}) {
    const fs::path out = fs::temp_directory_path() / "vq-probe.out";
    fs::remove(out);
    auto proc = peers::Process::Start(argv, out, env);
    if (!proc || proc->WaitExit(kProbeLimit) != 0) {
        std::fprintf(stderr, "%s\n", peers::ReadText(out).c_str());
        return std::nullopt;
    }
    const std::string text = peers::ReadText(out);
    const std::size_t at = text.find(key + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size() + 1, nullptr);
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv, const std::string& key = "ns_per_round_trip",
             const std::vector<std::string>& env = {}) {
    for (auto _ : state) {
        const auto ns = RunProbe(argv, key, env);
        if (!ns) {
            state.SkipWithError("the probe failed");
            break;
        }
        state.SetIterationTime(*ns / 1e9);
    }
}

void BM_ChannelRoundTripLinux(benchmark::State& state) { Measure(state, {VQ_CHANNEL_PROBE, kRounds}); }

void BM_ChannelRoundTripWine(benchmark::State& state) {
    Measure(state, {VQ_WINE_RUN, VQ_WINE_PREFIX, VQ_WINDOWS_BUILD_DIR "/bin/channel_probe.exe", kRounds});
}

// A Linux host in a folder staged from the Linux build, beside the broker simulator.
void BM_HandOverLinux(benchmark::State& state) {
    testenv::ScopedWorkDir dir;
    auto peers = wine::BrokerPeers::Start({"--user", kUser});
    if (!peers) return state.SkipWithError("no broker");
    std::stringstream files(VQ_LINUX_HOST_FILES);
    for (std::string file; std::getline(files, file, '|');) fs::copy_file(file, dir.path() / fs::path(file).filename());
    testenv::WriteFile(dir.path() / "qix.ini", peers->Settings() + "UserSID=0\nUserUID=0\n");
    std::vector<std::string> env = peers->Trusting();
    env.push_back("LD_LIBRARY_PATH=" + dir.path().string());
    auto corvane = peers::Process::Start({(dir.path() / "corvane").string()}, dir.path() / "corvane.out", env);
    const auto end = std::chrono::steady_clock::now() + wine::kStartLimit;
    while (corvane && peers::ReadText(dir.path() / "corvane.out").find("running (pid") == std::string::npos) {
        if (!corvane->Alive() || std::chrono::steady_clock::now() > end) return state.SkipWithError("no host");
        std::this_thread::sleep_for(peers::kPollStep);
    }
    Measure(state, {VQ_HANDOVER_PROBE, kHandOvers, kLogin}, "ns_per_hand_over", env);
}

// corvane.exe under Wine in a folder staged from the Windows build.
void BM_HandOverWine(benchmark::State& state) {
    wine::WineFolder folder;
    auto peers = wine::BrokerPeers::Start({"--user", kUser});
    if (!folder.Staged() || !peers) return state.SkipWithError("no Windows build or no broker");
    fs::copy_file(fs::path(VQ_WINDOWS_BUILD_DIR) / "bin" / "handover_probe.exe", folder.Dir() / "handover_probe.exe");
    folder.WriteSettings(peers->Settings() + "UserSID=0\nUserUID=0\n");
    auto corvane = folder.StartCorvane(peers->Trusting());
    if (!corvane) return state.SkipWithError("no host");
    Measure(state, {VQ_WINE_RUN, VQ_WINE_PREFIX, "handover_probe.exe", kHandOvers, kLogin}, "ns_per_hand_over",
            peers->Trusting());
    folder.CloseCorvane(*corvane);
}

BENCHMARK(BM_ChannelRoundTripLinux)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelRoundTripWine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverLinux)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverWine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void PrintRatio(const TimesReporter::Times& times, const char* kind) {
    for (const auto& [what, linuxName, wineName] : kPairs) {
        const auto linux = times.find(linuxName);
        const auto wine = times.find(wineName);
        if (linux == times.end() || wine == times.end() || linux->second <= 0) continue;
        std::printf("%s (%s): Linux %.2f us, Wine %.2f us, ratio Wine/Linux %.2f\n", what, kind, linux->second,
                    wine->second, wine->second / linux->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimesReporter reporter(PrintRatio);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
