// Cost of one debug-log line through VqLog (lock, check of the file's name, one write) beside
// spdlog's basic_file_sink_mt flushed after every line, with the same text and line layout,
// each writing into its own temporary folder on the same file system; then 4 processes at once,
// ours all on the one shared log as every program of an installation writes it, spdlog's each
// with its own flushed sink on a file of its own. Prints the ratio VqLog/spdlog of the time per
// line for each thread and process count at the end.
#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kProcesses = 4;
constexpr int kLinesPerProcess = 20000;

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

// A logger writing the same line as ours (time, date, thread, text, CR LF) to file, flushed
// after every line.
std::shared_ptr<spdlog::logger> FlushedLogger(const fs::path& file) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string());
    auto l = std::make_shared<spdlog::logger>("bench", sink);
    l->set_formatter(std::make_unique<spdlog::pattern_formatter>("%H:%M:%S %m/%d/%Y (%6t): %v",
                                                                 spdlog::pattern_time_type::local, "\r\n"));
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::trace);
    return l;
}

std::shared_ptr<spdlog::logger> SpdlogLogger() {
    static auto logger = FlushedLogger(g_spdlogFile);
    return logger;
}

void BM_SpdlogFlushed(benchmark::State& state) {
    auto logger = SpdlogLogger();
    for (auto _ : state) logger->info(kMessage);
    state.SetItemsProcessed(state.iterations());
}

// Starts kProcesses children that each write kLinesPerProcess lines with write(i) once told
// to go, and times them from the go to the last one's end. False when one failed.
bool TimeProcesses(const std::function<bool(int)>& write, double& seconds) {
    int go[2];
    if (::pipe(go) != 0) return false;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            // Released when the parent closes its end: every child starts at once.
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            bool ok = true;
            for (int line = 0; ok && line < kLinesPerProcess; ++line) ok = write(i);
            ::_exit(ok ? 0 : 1);
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(go[0]);
    const auto start = std::chrono::steady_clock::now();
    ::close(go[1]);
    bool ok = children.size() == kProcesses;
    for (pid_t child : children) {
        int status = 0;
        ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

void RunProcesses(benchmark::State& state, const std::function<bool(int)>& write) {
    for (auto _ : state) {
        double seconds = 0;
        if (!TimeProcesses(write, seconds)) {
            state.SkipWithError("a writing process failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kProcesses * kLinesPerProcess);
}

void BM_VqLogProcesses(benchmark::State& state) {
    VqLog* log = VqLog::GetInstance();
    RunProcesses(state, [log](int) { return log->Log(kMessage, kDetailLevel); });
}

void BM_SpdlogFlushedProcesses(benchmark::State& state) {
    RunProcesses(state, [](int i) {
        // Made in the child at its first line: a sink of its own on a file of its own.
        static auto logger = FlushedLogger(g_spdlogFile.parent_path() / ("spdlog-" + std::to_string(i) + ".log"));
        logger->info(kMessage);
        return true;
    });
}

BENCHMARK(BM_VqLog)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_SpdlogFlushed)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_VqLogProcesses)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogFlushedProcesses)->UseManualTime()->Unit(benchmark::kMillisecond);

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
