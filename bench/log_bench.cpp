// Cost of one debug-log line through VqLog (lock, check of the file's name, one write) beside
// spdlog's basic_file_sink_mt flushed after every line, with the same text and line layout,
// each writing into its own temporary folder on the same file system. Prints the ratio
// VqLog/spdlog for each thread count at the end.
#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/TimesReporter.h"
#include "platform/SharedObject.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

namespace fs = std::filesystem;

constexpr const char* kMessage =
    "VqNetUtil::ConnectRequest: connected to 127.0.0.1:8080, sending /pyrn/CheckConnection.jsp?";
constexpr int kDetailLevel = 4;
constexpr const char* kOurName = "BM_VqLog";
constexpr const char* kAnchorName = "BM_SpdlogFlushed";

fs::path g_spdlogFile;

class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        std::string pattern = (fs::temp_directory_path() / ("vqbench-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void BM_VqLog(benchmark::State& state) {
    VqLog* log = VqLog::GetInstance();
    for (auto _ : state) {
        if (!log->Log(kMessage, kDetailLevel)) {
            state.SkipWithError("Log returned false");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

std::shared_ptr<spdlog::logger> SpdlogLogger() {
    static auto logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_spdlogFile.string());
        auto l = std::make_shared<spdlog::logger>("bench", sink);
        // The same line as ours: time, date, thread, text, CR LF.
        l->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%H:%M:%S %m/%d/%Y (%6t): %v", spdlog::pattern_time_type::local, "\r\n"));
        l->set_level(spdlog::level::trace);
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return logger;
}

void BM_SpdlogFlushed(benchmark::State& state) {
    auto logger = SpdlogLogger();
    for (auto _ : state) logger->info(kMessage);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_VqLog)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_SpdlogFlushed)->Threads(1)->Threads(2)->UseRealTime();

// One ratio per pair of runs that differ only in the program measured.
void PrintRatios(const TimesReporter::Times& times, const char* kind) {
    for (const auto& [name, ours] : times) {
        if (!name.starts_with(kOurName)) continue;
        const std::string anchor = kAnchorName + name.substr(std::string(kOurName).size());
        auto it = times.find(anchor);
        if (it == times.end() || it->second <= 0) continue;
        std::printf("ratio (%s) %s / %s: %.2f\n", kind, name.c_str(), anchor.c_str(), ours / it->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string ns = "bench" + std::to_string(::getpid());
    ::setenv("VQ_OBJECT_NAMESPACE", ns.c_str(), 0);
    TempDir ours("vqlog");
    TempDir anchor("spdlog");
    if (ours.path().empty() || anchor.path().empty()) return 1;
    // VqLog writes in the current directory and reads its settings there.
    fs::current_path(ours.path());
    std::ofstream("qix.ini") << "[Tembrix]\nLogLevel=" << kDetailLevel << "\n";
    g_spdlogFile = anchor.path() / "spdlog.log";

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimesReporter reporter(PrintRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    spdlog::shutdown();
    fs::current_path(fs::temp_directory_path());
    platform::SharedObject::Remove("LOG_MUTEX");
    return 0;
}
