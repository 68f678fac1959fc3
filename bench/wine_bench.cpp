// What Wine adds to the shared-desktop channel: the same probe program, built for Linux and for
// Windows, times its round trips natively and under Wine in turn (each run starts its own echo
// server). Each iteration is one probe run; its time is the probe's median round trip. Prints
// the ratio Wine/Linux at the end. Needs the Windows build (VQ_WINDOWS_BUILD_DIR).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/TimesReporter.h"
#include "runtime/Flavor.h"
#include "tests/peer/PeerProcess.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr const char* kLinuxName = "BM_ChannelRoundTripLinux/iterations:5/manual_time";
constexpr const char* kWineName = "BM_ChannelRoundTripWine/iterations:5/manual_time";
constexpr const char* kRounds = "3000";
constexpr auto kProbeLimit = std::chrono::seconds(120);

// Runs a probe to its end; its median round trip in nanoseconds, or none.
std::optional<double> RunProbe(const std::vector<std::string>& argv) {
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "vq-channel-probe.out";
    std::filesystem::remove(out);
    auto proc = peers::Process::Start(argv, out);
    if (!proc || proc->WaitExit(kProbeLimit) != 0) return std::nullopt;
    const std::string text = peers::ReadText(out);
    const std::size_t at = text.find("ns_per_round_trip ");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + 18, nullptr);
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        const auto ns = RunProbe(argv);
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

BENCHMARK(BM_ChannelRoundTripLinux)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelRoundTripWine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void PrintRatio(const TimesReporter::Times& times, const char* kind) {
    const auto linux = times.find(kLinuxName);
    const auto wine = times.find(kWineName);
    if (linux == times.end() || wine == times.end() || linux->second <= 0) return;
    std::printf("channel round trip (%s): Linux %.2f us, Wine %.2f us, ratio Wine/Linux %.2f\n", kind,
                linux->second, wine->second, wine->second / linux->second);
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
