// Requests to the broker simulator through VqNetUtil::ConnectRequest beside libcurl, in the
// same run and against the same pyrn-broker, with a new connection for every request on both
// sides: plain GETs, TLS GETs (full handshakes: curl keeps no TLS session between requests,
// ours loads the TLS libraries per request), and the upload of one file as a multipart POST
// body. Prints ratios at the end: ours/curl time per request, and ours/curl upload throughput,
// from the separate runs and from paired runs that alternate ours and curl request by request.
//
// Flags besides Google Benchmark's: --upload_mb=N (size of the uploaded file, default 100),
// --log_level=N (LogLevel of our side, default 1: errors only). By default every benchmark runs
// as 10 shuffled repetitions of 0.2 s and the ratios are of the medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "bench/BenchFlags.h"
#include "runtime/tagREQUEST.h"
#include "platform/SharedObject.h"
#include "runtime/Flavor.h"
#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqNetUtil.h"
#include "tests/peer/BrokerPeer.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

namespace fs = std::filesystem;

// Both sides connect to the loopback address where the broker started in main listens.
constexpr const char* kHost = "127.0.0.1";
// Query sent by every GET on both sides; OursGet passes a modifiable copy because ConnectRequest
// takes a non-const char*.
constexpr const char* kGetPath = "/pyrn/CheckConnection.jsp?deviceUID=10.0.0.1-bench&domainSID=1";
constexpr const char* kUploadPage = "/pyrn/PostLog.jsp";
// Relative name: main writes the file into the working directory, and both sides open it by this
// name, so the current directory must not change while benchmarks run.
constexpr const char* kUploadName = "upload.bin";
// Appears both in the preamble and in curl's Content-Type header, so the two uses must stay the
// same string.
constexpr const char* kBoundary = "------------~!#~!#~!#~!#";
constexpr const char* kAgent = "CorvanePyrn/3.6.0";
// Turned into bytes in main: 100 becomes 100 * 1024 * 1024 = 104857600.
constexpr long kDefaultUploadMb = 100;
constexpr int kDefaultLogLevel = 1;
// Size of the buffer written repeatedly to build the upload file: 1 << 20 = 1048576 bytes.
constexpr std::size_t kFileChunk = 1 << 20;

// Filled once in main before any benchmark runs and read by every client; main resets it at the
// end so the broker and work directory go before curl_global_cleanup.
struct BenchEnv {
    std::unique_ptr<peers::TestPki> pki;
    std::unique_ptr<peers::Broker> broker;
    std::unique_ptr<peers::TempDir> work;
    std::string preamble;
    // The preamble's length is added separately wherever the whole body size is needed
    // (UploadTotal, the curl constructor).
    long long uploadBytes = 0;  // file only
};
BenchEnv g_env;

// Header of the single multipart part; our side receives it after the '?' of the page path, while
// curl sends it as the first bytes of the body.
std::string Preamble() {
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           kUploadName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// A request counts as good only if the body starts with this text; an HTTP 200 carrying any other
// body is a failure.
bool AnswerOk(const std::string& body) { return body.starts_with("StatusCode=200"); }

// ---- ours -------------------------------------------------------------------------------

bool OursGet(bool tls) {
    // Plain and TLS GETs go to different broker ports.
    const int port = tls ? g_env.broker->TlsPort() : g_env.broker->Port();
    VqNetUtil net;
    TextStream sink;
    std::string path = kGetPath;
    // A new VqNetUtil and sink on every call, so no connection state carries over between
    // requests.
    const int rc = net.ConnectRequest(kHost, static_cast<std::uint16_t>(port), path.data(), &sink, nullptr, tls, false,
                                      false, VqNetUtil::kModeNormal, false);
    // Text() is checked for null before it is turned into a std::string for AnswerOk.
    return rc == 0 && sink.Text() && AnswerOk(sink.Text());
}

bool OursUpload() {
    // Value-initialized so every field but the upload path is zero; name must outlive the call
    // because only its pointer is stored.
    tagREQUEST request{};
    std::string name = kUploadName;
    request.m_pszUploadPath = name.data();
    VqNetUtil net;
    TextStream sink;
    // The preamble travels inside the path string; the last ConnectRequest argument is true here
    // and false for GETs.
    std::string path = std::string(kUploadPage) + "?" + g_env.preamble;
    const int rc = net.ConnectRequest(kHost, static_cast<std::uint16_t>(g_env.broker->Port()), path.data(), &sink,
                                      &request, false, false, false, VqNetUtil::kModeNormal, true);
    return rc == 0 && sink.Text() && AnswerOk(sink.Text());
}

// ---- libcurl ----------------------------------------------------------------------------

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    // Returning the full size*count tells curl everything was taken; a smaller return would make
    // curl abort the transfer.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The POST body as ours sends it: the preamble, then the file read piece by piece.
struct UploadSource {
    // Shrinks as ReadBody hands bytes out, so the preamble is sent once per request.
    std::string_view preamble;
    // Owned by the UniqueFd in CurlClient::Request; only borrowed here.
    int fd = -1;
};

// curl calls this repeatedly: first the preamble, possibly across several calls when room is
// smaller than it, then file bytes. read returning 0 at end of file ends the body, and a read
// error aborts the transfer.
std::size_t ReadBody(char* out, std::size_t size, std::size_t count, void* arg) {
    auto* src = static_cast<UploadSource*>(arg);
    const std::size_t room = size * count;
    if (!src->preamble.empty()) {
        const std::size_t n = std::min(room, src->preamble.size());
        std::memcpy(out, src->preamble.data(), n);
        src->preamble.remove_prefix(n);
        return n;
    }
    const ssize_t n = ::read(src->fd, out, room);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(n);
}

// One easy handle as an application keeps it, but a fresh connection and a full handshake
// for every request.
class CurlClient {
public:
    // Selects scheme, port, path and whether the upload options are set.
    enum class Kind { PlainGet, TlsGet, Upload };

    explicit CurlClient(Kind kind) : m_kind(kind), m_curl(curl_easy_init()) {
        const bool tls = kind == Kind::TlsGet;
        const int port = tls ? g_env.broker->TlsPort() : g_env.broker->Port();
        // Built from broker ports, so g_env.broker must exist before any CurlClient is made.
        const std::string url = std::string(tls ? "https://" : "http://") + kHost + ":" + std::to_string(port) +
                                (kind == Kind::Upload ? kUploadPage : kGetPath);
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        // Together with the next two options, every perform opens a new TCP connection and, for
        // TLS, does a full handshake with no resumed session.
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(m_curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        // Trusts the test CA created in main, matching the SSL_CERT_FILE given to our side.
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, g_env.pki->Ca().c_str());
        curl_easy_setopt(m_curl, CURLOPT_USERAGENT, kAgent);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        if (kind != Kind::Upload) {
            // GETs are sent as HTTP/1.0; the upload keeps curl's default version.
            curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
            return;
        }
        m_headers = curl_slist_append(m_headers, (std::string("Content-Type: multipart/form-data; boundary=") + kBoundary).c_str());
        m_headers = curl_slist_append(m_headers, "Expect:");  // no 100-continue round trip: ours has none
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        // Must equal the bytes ReadBody delivers: with defaults, 104857600 plus the preamble
        // length.
        const long long total = g_env.uploadBytes + static_cast<long long>(g_env.preamble.size());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
        curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, ReadBody);
    }
    ~CurlClient() {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // The body is cleared so AnswerOk sees only this response. For uploads the file is reopened
    // each time so reading starts at offset 0, and src starts with the whole preamble again.
    bool Request() {
        m_body.clear();
        platform::UniqueFd fd;
        UploadSource src{g_env.preamble, -1};
        if (m_kind == Kind::Upload) {
            fd = platform::UniqueFd(::open(kUploadName, O_RDONLY | O_CLOEXEC));
            if (!fd) return false;
            src.fd = fd.Get();
            // READDATA points at a local that lives only until this call returns; it is set again
            // on every request.
            curl_easy_setopt(m_curl, CURLOPT_READDATA, &src);
        }
        long status = 0;
        // Success needs the transfer to finish, an HTTP 200, and a body starting with
        // StatusCode=200.
        return curl_easy_perform(m_curl) == CURLE_OK &&
               curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
               AnswerOk(m_body);
    }

private:
    Kind m_kind;
    CURL* m_curl;
    curl_slist* m_headers = nullptr;
    std::string m_body;
};

// ---- benchmarks ---------------------------------------------------------------------------

long long UploadTotal() { return g_env.uploadBytes + static_cast<long long>(g_env.preamble.size()); }

// Uploads report bytes including the preamble, so throughput covers the whole body; GETs report
// requests.
void Account(benchmark::State& state, CurlClient::Kind kind) {
    if (kind == CurlClient::Kind::Upload) state.SetBytesProcessed(state.iterations() * UploadTotal());
    else state.SetItemsProcessed(state.iterations());
}

bool Ours(CurlClient::Kind kind) {
    return kind == CurlClient::Kind::Upload ? OursUpload() : OursGet(kind == CurlClient::Kind::TlsGet);
}

// Stops at the first failure; the counters then cover only the iterations that ran.
void RunOurs(benchmark::State& state, CurlClient::Kind kind) {
    for (auto _ : state) {
        if (!Ours(kind)) {
            state.SkipWithError("ConnectRequest failed");
            break;
        }
    }
    Account(state, kind);
}

// One client per benchmark run, reused for every iteration, like an application keeping its
// handle.
void RunCurl(benchmark::State& state, CurlClient::Kind kind) {
    CurlClient client(kind);
    for (auto _ : state) {
        if (!client.Request()) {
            state.SkipWithError("curl request failed");
            break;
        }
    }
    Account(state, kind);
}

// Ours and curl one right after the other in every iteration (the order swapped each time),
// so both meet the same moment of a busy machine; the counters hold the ratio of their sums.
void RunPaired(benchmark::State& state, CurlClient::Kind kind) {
    using Clock = std::chrono::steady_clock;
    // Built before the loop so its setup is not in either side's timed sum.
    CurlClient client(kind);
    Clock::duration ours{}, curl{};
    bool oursFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // With oursFirst true, side 0 runs ours and side 1 curl; the next iteration swaps
            // them.
            const bool runOurs = (side == 0) == oursFirst;
            const auto start = Clock::now();
            const bool ok = runOurs ? Ours(kind) : client.Request();
            (runOurs ? ours : curl) += Clock::now() - start;
            // A failure marks the run as errored but does not leave the loop, so both sides still
            // run in this iteration.
            if (!ok) state.SkipWithError(runOurs ? "ConnectRequest failed" : "curl request failed");
        }
        oursFirst = !oursFirst;
    }
    const double o = std::chrono::duration<double>(ours).count();
    const double c = std::chrono::duration<double>(curl).count();
    // Same bytes per upload, so c / o is the throughput ratio; for GETs o / c is the time ratio.
    // Example: ours 3 s and curl 2 s in total give time 1.50, or throughput 0.67 for an upload.
    if (o > 0 && c > 0) state.counters[kind == CurlClient::Kind::Upload ? "throughput_ours/curl" : "time_ours/curl"] =
        kind == CurlClient::Kind::Upload ? c / o : o / c;
}

void BM_Ours_PlainGet(benchmark::State& s) { RunOurs(s, CurlClient::Kind::PlainGet); }
void BM_Curl_PlainGet(benchmark::State& s) { RunCurl(s, CurlClient::Kind::PlainGet); }
void BM_Paired_PlainGet(benchmark::State& s) { RunPaired(s, CurlClient::Kind::PlainGet); }
void BM_Ours_TlsGet(benchmark::State& s) { RunOurs(s, CurlClient::Kind::TlsGet); }
void BM_Curl_TlsGet(benchmark::State& s) { RunCurl(s, CurlClient::Kind::TlsGet); }
void BM_Paired_TlsGet(benchmark::State& s) { RunPaired(s, CurlClient::Kind::TlsGet); }
void BM_Ours_Upload(benchmark::State& s) { RunOurs(s, CurlClient::Kind::Upload); }
void BM_Curl_Upload(benchmark::State& s) { RunCurl(s, CurlClient::Kind::Upload); }
void BM_Paired_Upload(benchmark::State& s) { RunPaired(s, CurlClient::Kind::Upload); }

BENCHMARK(BM_Ours_PlainGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curl_PlainGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paired_PlainGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_TlsGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curl_TlsGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paired_TlsGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Upload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl_Upload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired_Upload)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console table, then per pair (ours, curl) the ratio of the medians when repetitions
// were asked for, else of the best runs: time per request for GETs, throughput for uploads.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Errored runs are skipped. Paired counters are kept from single runs or median aggregates,
    // and a later run with the same key overwrites an earlier one. The lowest real time per name
    // is kept as the best.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            for (const auto& [counter, value] : run.counters)
                if (counter.find("ours/curl") != std::string::npos &&
                    (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                    m_paired[name + " " + counter] = value;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[name] = t;
            } else if (run.run_type == Run::RT_Iteration) {
                auto [it, fresh] = m_best.try_emplace(name, t);
                if (!fresh && t.real < it->second.real) it->second = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time decides; this process's CPU time (the broker's is not in it) is shown beside it
    // because it moves less when the machine is busy.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const bool medians = !m_medians.empty();
        const auto& times = medians ? m_medians : m_best;
        const char* kind = medians ? "median" : "best";
        for (const auto& [name, ours] : times) {
            if (!name.starts_with("BM_Ours_")) continue;
            const std::string what = name.substr(8);
            const auto it = times.find("BM_Curl_" + what);
            if (it == times.end()) continue;
            const Times& curl = it->second;
            // Zero times are skipped so neither ratio divides by zero.
            if (curl.real <= 0 || ours.real <= 0 || curl.cpu <= 0 || ours.cpu <= 0) continue;
            // Throughput ratio is curl time over ours: ours at 800 ms and curl at 400 ms per
            // upload print 0.50.
            if (what.starts_with("Upload"))
                std::printf("ratio (%s) %s throughput ours/curl: %.2f (client CPU per byte ours/curl: %.2f)\n", kind,
                            what.c_str(), curl.real / ours.real, ours.cpu / curl.cpu);
            else
                std::printf("ratio (%s) %s time per request ours/curl: %.2f (client CPU ours/curl: %.2f)\n", kind,
                            what.c_str(), ours.real / curl.real, ours.cpu / curl.cpu);
        }
        for (const auto& [name, value] : m_paired) std::printf("paired %s: %.2f\n", name.c_str(), value);
    }

private:
    // Real and CPU time per iteration, already adjusted to the run's time unit.
    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> m_medians;
    std::map<std::string, Times> m_best;
    std::map<std::string, double> m_paired;
};

bool WriteUploadFile(long long bytes) {
    // Truncates any existing file, so each run starts from exactly the requested size.
    platform::UniqueFd fd(::open(kUploadName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return false;
    std::vector<char> chunk(kFileChunk);
    // A fixed pattern computed from the index, identical on every run.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Full chunks, then a shorter last one: 100 MiB is 100 writes of 1048576 bytes, and 0 bytes
    // leaves an empty file. A short write counts as failure.
    for (long long left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())));
        if (::write(fd.Get(), chunk.data(), n) != static_cast<ssize_t>(n)) return false;
        left -= static_cast<long long>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long uploadMb = TakeFlag(argc, argv, "upload_mb", kDefaultUploadMb);
    const long logLevel = TakeFlag(argc, argv, "log_level", kDefaultLogLevel);
    // A name per process id; setenv with overwrite 0 keeps a value already in the environment.
    const std::string ns = "netbench" + std::to_string(::getpid());
    ::setenv("VQ_OBJECT_NAMESPACE", ns.c_str(), 0);
    // Must come before any easy handle is created and before the broker starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    g_env.pki = peers::TestPki::Make();
    if (!g_env.pki) return 1;
    g_env.broker = peers::Broker::Start(peers::BrokerSetup().Tls(*g_env.pki).NoStore());
    if (!g_env.broker) return 1;
    // Our side trusts the test CA the way an installation would be told to.
    ::setenv("SSL_CERT_FILE", g_env.pki->Ca().c_str(), 1);

    g_env.work = std::make_unique<peers::TempDir>("vqnetbench-");
    fs::current_path(g_env.work->Path());
    // Our side's log level, written where the upload file is also created.
    std::ofstream("qix.ini") << "[Tembrix]\nLogLevel=" << logLevel << "\n";
    g_env.uploadBytes = static_cast<long long>(uploadMb) * 1024 * 1024;
    g_env.preamble = Preamble();
    if (!WriteUploadFile(g_env.uploadBytes)) return 1;

    if (!InitializeBenchmark(argc, argv, kPairedDefaults)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Teardown order: release the log, leave the temp directory before resetting g_env removes it,
    // then remove the log's shared object, and call curl_global_cleanup last after every easy
    // handle is gone.
    VqLog::ReleaseInstance();
    fs::current_path(fs::temp_directory_path());
    g_env = BenchEnv{};
    platform::SharedObject::Remove("LOG_MUTEX");
    curl_global_cleanup();
    return 0;
}
