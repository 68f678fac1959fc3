// One round trip through the shared-desktop channel, as a client program makes it (take the
// mutex, write the request and process id, signal, wait for done, read status and answer,
// release), against a server process running the default echo handler. Beside it, between
// the same two kinds of processes: a Unix-domain-socket ping-pong carrying the same texts, and
// a bare futex ping-pong on two shared words, the floor for any wake-up across processes.
// Prints the ratios channel/socket and channel/futex at the end.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench/TimesReporter.h"
#include "dsclient/kxAsyncMsgServer.h"
#include "platform/WriteAll.h"
#include "runtime/Flavor.h"
#include "tools/kxds/ChannelClient.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr std::string_view kRequest = "operation=connect&client=vncviewer&alias=ann\n\n";
constexpr std::string_view kEchoSuffix = "-done";
constexpr char kBenchApp[] = "benchds";
// Names of the runs as reported (real time is measured: the time spent in the other process counts).
constexpr const char* kChannelName = "BM_ChannelRoundTrip/real_time";
constexpr const char* kSocketName = "BM_UnixSocketPingPong/real_time";
constexpr const char* kFutexName = "BM_FutexPingPong/real_time";

// A forked server process, ended and reaped when the benchmark is done with it.
class Server {
public:
    template <class Body>
    explicit Server(Body body) {
        m_pid = ::fork();
        if (m_pid == 0) {
            body();
            ::_exit(0);
        }
    }
    ~Server() {
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool Started() const { return m_pid > 0; }
    void Kill() const { ::kill(m_pid, SIGKILL); }

private:
    pid_t m_pid = -1;
};

void BM_ChannelRoundTrip(benchmark::State& state) {
    auto client = kxds::ChannelClient::Open(kBenchApp);
    if (!client) {
        state.SkipWithError("cannot open the channel");
        return;
    }
    Server server([] {
        kxAsyncMsgServer echo;
        if (echo.Open(kBenchApp)) echo.Run(0);
    });
    const std::string expected = std::string(kRequest) + std::string(kEchoSuffix);
    for (auto _ : state) {
        const kxds::Reply reply = client->Send(kRequest);
        if (reply.outcome != kxds::Reply::Outcome::Answered || reply.text != expected) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    auto terminate = platform::NamedEvent::Open(dschannel::ObjectName(kBenchApp, dschannel::kMsgTerminateSuffix));
    if (!terminate || !terminate->Set()) server.Kill();
}

// Reads until want bytes are in; false at the end of the stream.
bool ReadExactly(int fd, char* buffer, std::size_t want) {
    for (std::size_t got = 0; got < want;) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void BM_UnixSocketPingPong(benchmark::State& state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Server server([&] {
        ::close(pair[0]);
        char buffer[dschannel::kTextFieldSize];
        while (ReadExactly(pair[1], buffer, kRequest.size())) {
            std::string answer(buffer, kRequest.size());
            answer += kEchoSuffix;
            if (!platform::WriteAll(pair[1], answer)) break;
        }
    });
    ::close(pair[1]);
    const std::size_t answerSize = kRequest.size() + kEchoSuffix.size();
    char buffer[dschannel::kTextFieldSize];
    for (auto _ : state) {
        if (!platform::WriteAll(pair[0], kRequest) || !ReadExactly(pair[0], buffer, answerSize)) {
            state.SkipWithError("socket round trip failed");
            break;
        }
    }
    ::close(pair[0]);
}

struct FutexPair {
    std::atomic<std::uint32_t> ping;
    std::atomic<std::uint32_t> pong;
    std::atomic<std::uint32_t> stop;
};

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

void Signal(std::atomic<std::uint32_t>& word) {
    word.store(1, std::memory_order_release);
    Futex(&word, FUTEX_WAKE, 1);
}

void Take(std::atomic<std::uint32_t>& word) {
    while (word.exchange(0, std::memory_order_acquire) == 0) Futex(&word, FUTEX_WAIT, 0);
}

void BM_FutexPingPong(benchmark::State& state) {
    void* memory = ::mmap(nullptr, sizeof(FutexPair), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    auto* words = new (memory) FutexPair{};
    {
        Server server([words] {
            for (;;) {
                Take(words->ping);
                if (words->stop.load()) break;
                Signal(words->pong);
            }
        });
        for (auto _ : state) {
            Signal(words->ping);
            Take(words->pong);
        }
        words->stop.store(1);
        Signal(words->ping);
    }
    ::munmap(memory, sizeof(FutexPair));
}

BENCHMARK(BM_ChannelRoundTrip)->UseRealTime();
BENCHMARK(BM_UnixSocketPingPong)->UseRealTime();
BENCHMARK(BM_FutexPingPong)->UseRealTime();

// The channel's round trip, and its time over each anchor's.
void PrintRatios(const TimesReporter::Times& times, const char* kind) {
    const auto channel = times.find(kChannelName);
    if (channel == times.end()) return;
    std::printf("channel round trip (%s): %.2f us\n", kind, channel->second / 1000.0);
    for (const char* anchor : {kSocketName, kFutexName}) {
        const auto it = times.find(anchor);
        if (it != times.end() && it->second > 0)
            std::printf("ratio (%s) %s / %s: %.2f\n", kind, kChannelName, anchor, channel->second / it->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string ns = "bench" + std::to_string(::getpid());
    ::setenv("VQ_OBJECT_NAMESPACE", ns.c_str(), 0);
    // The echo server logs nothing below its default level, but keeps its files out of the way.
    std::filesystem::current_path(std::filesystem::temp_directory_path());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimesReporter reporter(PrintRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    using namespace dschannel;
    for (std::string_view suffix : {kMsgMemSuffix, kMsgSendSuffix, kMsgDoneSuffix, kMsgMutexSuffix,
                                    kMsgTerminateSuffix, kSocketMemSuffix})
        platform::SharedObject::Remove(ObjectName(kBenchApp, suffix));
    return 0;
}
