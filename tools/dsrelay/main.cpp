// dsrelay: the desktop-sharing relay. Pairs one host and one viewer by shared-desktop id and
// pipes bytes between them, once the broker has admitted both; answers the relay checks.
// Listens on 127.0.0.1 by default.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "BrokerPost.h"
#include "RelayServer.h"
#include "WipingCurlMemory.h"
#include "platform/UniqueFd.h"

namespace {

// These are the exit statuses Usage lists: 2 for bad arguments or admission settings, and 1 when
// libcurl, the stop pipe or listening fails.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kMaxPort = 65535;

// This is the write end of the stop pipe, which OnStop writes to; main sets it before installing
// the handlers.
int g_stopWrite = -1;

// The handler does nothing but write one byte, which makes the pipe's read end readable for Run.
// The pipe is non-blocking, so if it is full the write fails instead of blocking, and a full pipe
// is already readable.
void OnStop(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopWrite, &c, 1);
}

void Usage(std::FILE* to) {
    std::fputs(
        "usage: dsrelay (--broker URL | --open) [--broker-ca FILE] [--auth-timeout S] [--listen ADDR:PORT]\n"
        "               [--ready-file FILE] [--idle-timeout S] [--head-timeout S] [--wait-timeout S]\n"
        "               [--max-pairs N] [--max-waiting N] [--max-pending N] [--max-pending-per-source N]\n"
        "               [--max-waiting-per-source N] [--max-paired-per-source N] [--drop-start N]\n"
        "               [--max-head BYTES]\n"
        "  --broker URL      http:// or https://HOST:PORT of the broker that admits every host and\n"
        "                    viewer (POST /pyrn/RelayAuthorize.jsp); no answer, a bad answer or a\n"
        "                    failed TLS check refuses. Without it dsrelay does not start, unless:\n"
        "  --open            no broker: ANYONE who knows or guesses a shared-desktop id can host or\n"
        "                    join it. For tests on one machine only\n"
        "  --broker-ca FILE  certificates that an https broker is checked against (default: the\n"
        "                    system's trusted ones)\n"
        "  --auth-timeout S  seconds for the broker's verdict, the wait for a free asker included (5)\n"
        "  --listen A:P      IPv4 address and port (0: pick one; default 127.0.0.1:0)\n"
        "  --ready-file F    written once listening: port=, pid=\n"
        "  --idle-timeout S  seconds without a byte either way before a pair is closed (600)\n"
        "  --head-timeout S  seconds for a client to send its whole request (10)\n"
        "  --wait-timeout S  seconds a host waits for its viewer before it is closed (120)\n"
        "  --max-pairs N     host and viewer pairs at once (100)\n"
        "  --max-waiting N   hosts waiting for their viewer (100)\n"
        "  --max-pending N   connections not yet admitted (sending their request, waiting for the\n"
        "                    broker, or being refused); more are refused at once (256)\n"
        "  --max-pending-per-source N  the same from one IP address (16)\n"
        "  --max-waiting-per-source N  waiting hosts from one IP address (8)\n"
        "  --max-paired-per-source N   paired hosts and viewers from one IP address (16)\n"
        "  --drop-start N    past this many connections not yet admitted, new ones are refused at\n"
        "                    random, more the nearer --max-pending (64)\n"
        "  --max-head BYTES  longest request head; longer is a bad request (8192)\n"
        "Every refusal gets the same answer (403); the reason goes to the log, once a second at most.\n"
        "exit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot listen, 2 bad arguments\n",
        to);
}

// The text is accepted only when from_chars consumes all of it, so empty text, trailing text such
// as "12x" or an out-of-range value fails.
template <typename T>
bool ParseNumber(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Fractional seconds are rounded to the nearest millisecond: "0.25" gives 250 ms. Zero, negatives,
// NaN and values above 1e7 are refused. So is a positive value that rounds to 0, such as "0.0004"
// (0.4 + 0.5 truncates to 0).
bool ParseSeconds(std::string_view s, std::chrono::milliseconds& out) {
    double seconds = 0;
    if (!ParseNumber(s, seconds) || !(seconds > 0) || seconds > 1e7) return false;
    out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
    return out.count() > 0;
}

// Zero is refused along with anything that is not a whole number.
bool ParseCount(std::string_view s, std::size_t& out) { return ParseNumber(s, out) && out > 0; }

bool ParseListen(std::string_view s, RelayOptions& o) {
    const auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    o.listenAddress = std::string(s.substr(0, colon));
    return ParseNumber(s.substr(colon + 1), o.port) && o.port >= 0 && o.port <= kMaxPort;
}

// Every option but --open takes the next argument as its value, and a repeated option overwrites
// the earlier one. A missing value, an unknown option or a value its parser refuses ends parsing
// with false.
bool ParseOptions(int argc, char** argv, RelayOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--open") {
            o.open = true;
            continue;
        }
        // An option in last place has no value left for it.
        if (i + 1 >= argc) return false;
        const std::string_view value = argv[++i];
        bool ok = true;
        // Each option sets one field of RelayOptions, and --auth-timeout must also not exceed
        // kMaxAuthTimeout.
        if (arg == "--listen") ok = ParseListen(value, o);
        else if (arg == "--ready-file") o.readyFile = std::string(value);
        else if (arg == "--idle-timeout") ok = ParseSeconds(value, o.idleTimeout);
        else if (arg == "--head-timeout") ok = ParseSeconds(value, o.headTimeout);
        else if (arg == "--max-pairs") ok = ParseCount(value, o.maxPairs);
        else if (arg == "--max-waiting") ok = ParseCount(value, o.maxWaiting);
        else if (arg == "--max-pending") ok = ParseCount(value, o.maxPending);
        else if (arg == "--wait-timeout") ok = ParseSeconds(value, o.waitTimeout);
        else if (arg == "--max-pending-per-source") ok = ParseCount(value, o.maxPendingPerSource);
        else if (arg == "--max-waiting-per-source") ok = ParseCount(value, o.maxWaitingPerSource);
        else if (arg == "--max-paired-per-source") ok = ParseCount(value, o.maxPairedPerSource);
        else if (arg == "--drop-start") ok = ParseCount(value, o.dropStart);
        else if (arg == "--max-head") ok = ParseCount(value, o.maxHead);
        else if (arg == "--broker") o.brokerUrl = std::string(value);
        else if (arg == "--broker-ca") o.brokerCa = std::string(value);
        else if (arg == "--auth-timeout") ok = ParseSeconds(value, o.authTimeout) && o.authTimeout <= kMaxAuthTimeout;
        else ok = false;
        if (!ok) return false;
    }
    return true;
}

// Who admits clients: a broker, or (said out loud) nobody. Empty when fine, else why not.
std::string CheckAdmission(const RelayOptions& o) {
    // Exactly one of --broker and --open must be given, and a broker URL must be one that
    // RelayAuthorizeUrl accepts.
    if (o.brokerUrl.empty() && !o.open)
        return "no --broker given: the relay would let anyone pair (say --open if that is meant)";
    if (!o.brokerUrl.empty() && o.open) return "--broker and --open together: give one";
    if (!o.brokerUrl.empty() && !RelayAuthorizeUrl(o.brokerUrl)) return "--broker must be http:// or https://HOST:PORT";
    // The CA file is only checked for readability here, and the check happens even with --open.
    if (!o.brokerCa.empty() && ::access(o.brokerCa.c_str(), R_OK) != 0) return "--broker-ca names no readable file";
    return {};
}

// Each pair holds two sockets and two pipes: take every descriptor the hard limit allows.
void RaiseDescriptorLimit() {
    // Only the soft limit is raised, up to the hard one. If getrlimit or setrlimit fails, the
    // limit stays as it was and startup goes on.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

}  // namespace

// Arguments are checked before anything is set up. libcurl is initialised before the server
// exists, and the stop pipe and handlers exist before Run waits on the pipe.
int main(int argc, char** argv) {
    // --help or -h anywhere wins, even among bad arguments, and prints to stdout with status 0.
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
    if (const std::string why = CheckAdmission(options); !why.empty()) {
        Usage(stderr);
        std::fprintf(stderr, "dsrelay: %s\n", why.c_str());
        return kExitUsage;
    }
    if (options.open)
        std::fputs("dsrelay: WARNING: --open: no broker is asked, anyone who knows or guesses a shared-desktop id "
                   "can host or join it\n",
                   stderr);
    // Before any thread: libcurl's global state is set up once.
    if (!InitCurlWithWipingMemory()) return kExitFailure;
    int pipeFds[2];
    // The pipe is non-blocking so that OnStop's write cannot stall. It is close-on-exec so that
    // neither end is kept across exec.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return kExitFailure;
    platform::UniqueFd stopRead(pipeFds[0]);
    platform::UniqueFd stopWrite(pipeFds[1]);
    // Both UniqueFd objects live until main returns, so the descriptor OnStop writes to stays open
    // while the handlers are installed.
    g_stopWrite = stopWrite.Get();

    // sa_flags is left 0, so there is no SA_RESTART. SIGPIPE is ignored, so a write to a socket
    // whose peer has gone fails with an error instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The limit is raised before the server starts, so it applies to every descriptor the server
    // opens.
    RaiseDescriptorLimit();

    RelayServer server(std::move(options));
    // A failed Start is the cannot-listen exit.
    if (!server.Start()) return kExitFailure;
    std::fprintf(stderr, "dsrelay: listening on port %d\n", server.Port());
    // Run is handed the read end that OnStop makes readable. Returning from Run is the
    // stopped-by-signal exit, with status 0.
    server.Run(stopRead.Get());
    std::fprintf(stderr, "dsrelay: stopped\n");
    return 0;
}
