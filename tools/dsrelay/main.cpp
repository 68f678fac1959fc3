// dsrelay: the desktop-sharing relay. Pairs one host and one viewer by shared-desktop id and
// pipes bytes between them; answers the relay checks. Listens on 127.0.0.1 by default.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "RelayServer.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kMaxPort = 65535;

int g_stopWrite = -1;

void OnStop(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopWrite, &c, 1);
}

void Usage(std::FILE* to) {
    std::fputs(
        "usage: dsrelay [--listen ADDR:PORT] [--ready-file FILE] [--idle-timeout S] [--head-timeout S]\n"
        "               [--max-pairs N] [--max-waiting N] [--max-pending N] [--max-head BYTES]\n"
        "  --listen A:P      IPv4 address and port (0: pick one; default 127.0.0.1:0)\n"
        "  --ready-file F    written once listening: port=, pid=\n"
        "  --idle-timeout S  seconds without a byte before a pair or a waiting host is closed (600)\n"
        "  --head-timeout S  seconds for a client to send its whole request (10)\n"
        "  --max-pairs N     host and viewer pairs at once (100)\n"
        "  --max-waiting N   hosts waiting for their viewer (100)\n"
        "  --max-pending N   connections still sending their request; more are closed (256)\n"
        "  --max-head BYTES  longest request head; longer is a bad request (8192)\n"
        "exit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot listen, 2 bad arguments\n",
        to);
}

template <typename T>
bool ParseNumber(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

bool ParseSeconds(std::string_view s, std::chrono::milliseconds& out) {
    double seconds = 0;
    if (!ParseNumber(s, seconds) || !(seconds > 0) || seconds > 1e7) return false;
    out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
    return out.count() > 0;
}

bool ParseCount(std::string_view s, std::size_t& out) { return ParseNumber(s, out) && out > 0; }

bool ParseListen(std::string_view s, RelayOptions& o) {
    const auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    o.listenAddress = std::string(s.substr(0, colon));
    return ParseNumber(s.substr(colon + 1), o.port) && o.port >= 0 && o.port <= kMaxPort;
}

bool ParseOptions(int argc, char** argv, RelayOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--open") {
            o.open = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string_view value = argv[++i];
        bool ok = true;
        if (arg == "--listen") ok = ParseListen(value, o);
        else if (arg == "--ready-file") o.readyFile = std::string(value);
        else if (arg == "--idle-timeout") ok = ParseSeconds(value, o.idleTimeout);
        else if (arg == "--head-timeout") ok = ParseSeconds(value, o.headTimeout);
        else if (arg == "--max-pairs") ok = ParseCount(value, o.maxPairs);
        else if (arg == "--max-waiting") ok = ParseCount(value, o.maxWaiting);
        else if (arg == "--max-pending") ok = ParseCount(value, o.maxPending);
        else if (arg == "--max-head") ok = ParseCount(value, o.maxHead);
        else if (arg == "--broker") o.brokerUrl = std::string(value);
        else if (arg == "--broker-ca") o.brokerCa = std::string(value);
        else if (arg == "--auth-timeout") ok = ParseSeconds(value, o.authTimeout);
        else ok = false;
        if (!ok) return false;
    }
    return true;
}

// Each pair holds two sockets and two pipes: take every descriptor the hard limit allows.
void RaiseDescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            Usage(stdout);
            return 0;
        }
    }
    RelayOptions options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return kExitUsage;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return kExitFailure;
    platform::UniqueFd stopRead(pipeFds[0]);
    platform::UniqueFd stopWrite(pipeFds[1]);
    g_stopWrite = stopWrite.Get();

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();

    RelayServer server(std::move(options));
    if (!server.Start()) return kExitFailure;
    std::fprintf(stderr, "dsrelay: listening on port %d\n", server.Port());
    server.Run(stopRead.Get());
    std::fprintf(stderr, "dsrelay: stopped\n");
    return 0;
}
