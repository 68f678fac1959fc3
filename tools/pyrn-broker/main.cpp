// pyrn-broker: the broker simulator. Answers the /pyrn/*.jsp pages over HTTP and TLS on
// 127.0.0.1 and records every request it was sent.
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "BrokerServer.h"
#include "platform/UniqueFd.h"

namespace {

// Write end of the stop pipe, a raw copy of the descriptor that main's stopWrite owns, so it is
// valid until main returns; it stays -1 until main sets it, and a write to -1 just fails.
int g_stopWrite = -1;

// Handler for SIGTERM and SIGINT: it only writes one byte to the stop pipe, and main passes that
// pipe's read end to server.Run.
void OnStop(int) {
    const char c = 1;
    // main opens the pipe with O_NONBLOCK, so when many signals have filled it this write fails at
    // once instead of blocking inside the handler; the result is not needed.
    [[maybe_unused]] const ssize_t n = ::write(g_stopWrite, &c, 1);
}

void Usage() {
    std::fputs(
        "usage: pyrn-broker [--port N] [--tls-port N --cert FILE --key FILE] [--dir DIR]\n"
        "                   [--ready-file FILE] [--answer Name=TEXT]... [--no-store]\n"
        "                   [--user NAME:PASSWORD[:FULL NAME]]... [--users FILE]...\n"
        "                   [--share-path PATH] [--share-path-for NAME=PATH]... [--gateway ADDR]\n"
        "                   [--reflector HOST:PORT] [--relay HOST:PORT[,PORT...]] [--relay-key KEY]\n"
        "                   [--share-limit N] [--grant-seconds N]\n"
        "  --port N        plain HTTP port on 127.0.0.1 (0: pick one; default 0)\n"
        "  --tls-port N    TLS port (0: pick one), needs --cert and --key (PEM)\n"
        "  --dir DIR       folder of requests.log, heads/, uploads/ and answers/ (default .)\n"
        "  --ready-file F  written once listening: port=, tls_port=, pid=\n"
        "  --answer N=T    answer page N with T: a broker answer body, a raw answer starting\n"
        "                  with HTTP/, or close / hang (\\r \\n \\t \\\\ are understood)\n"
        "  --no-store      do not keep request heads and bodies (requests.log still written)\n"
        "  --user U:P[:F]  a user that Login knows (Register adds more while running); the\n"
        "                  command line shows to ps, a --users file does not\n"
        "  --users FILE    users, one NAME:PASSWORD[:FULL NAME] a line (# starts a comment)\n"
        "  --share-path P  how viewers reach a shared desktop: listen-lan (default),\n"
        "                  listen-gateway, reflector or relay\n"
        "  --share-path-for NAME=P  the path of the desktop shared under NAME\n"
        "  --gateway ADDR  the hosts' gateway address told to viewers (default 127.0.0.1)\n"
        "  --reflector HOST:PORT      the reflector of the reflector path\n"
        "  --relay HOST:PORT[,PORT...] the relay of the relay path, also listed by ProxyList\n"
        "  --relay-key KEY the relay's ports go to viewers under KEY, named by service=KEY\n"
        "                  (default: under proxymgrports)\n"
        "  --share-limit N most desktops shared at once, 1 to 1024 (default 1024)\n"
        "  --grant-seconds N  how long a viewer told a desktop's sid may join it through\n"
        "                  the relay, 0 to 3600 (default 120)\n",
        stderr);
}

constexpr int kMaxGrantSeconds = 3600;

// Accepts only a whole decimal number from 0 to kMaxGrantSeconds. For example "120" gives 120 s,
// while "120s" fails the end check, "" fails in from_chars, and "-1" and "3601" fail the range; on
// any failure seconds is left unchanged.
bool ParseSeconds(const char* text, std::chrono::seconds& seconds) {
    const std::string_view s(text);
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 0 || n > kMaxGrantSeconds) return false;
    seconds = std::chrono::seconds(n);
    return true;
}

// Accepts only a whole decimal number from 0 to 65535. "8080" passes, "8080x" fails the end check
// and "70000" fails the range; because from_chars writes port whenever the digits parse, a range
// failure leaves 70000 in port, and the caller stops on false.
bool ParsePort(const char* text, int& port) {
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    return ec == std::errc() && end == s.data() + s.size() && port >= 0 && port <= 65535;
}

// False on a bad command line; error then says why when a usage text would not.
bool ParseOptions(int argc, char** argv, BrokerOptions& o, std::string& error) {
    // Arguments are read in order, and each option that takes a value consumes the next argument
    // through ++i. A repeated single-value option keeps its last value, while --answer, --user and
    // --users collect every occurrence.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-store") {
            o.storeBodies = false;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--port") {
            if (!ParsePort(argv[++i], o.port)) return false;
        } else if (arg == "--tls-port") {
            if (!ParsePort(argv[++i], o.tlsPort)) return false;
        } else if (arg == "--cert") {
            o.certFile = argv[++i];
        } else if (arg == "--key") {
            o.keyFile = argv[++i];
        } else if (arg == "--dir") {
            o.dir = argv[++i];
        } else if (arg == "--ready-file") {
            o.readyFile = argv[++i];
        } else if (arg == "--answer") {
            o.answers.emplace_back(argv[++i]);
        } else if (arg == "--user") {
            o.users.emplace_back(argv[++i]);
        } else if (arg == "--grant-seconds") {
            if (!ParseSeconds(argv[++i], o.grantWindow)) return false;
        } else if (arg == "--users") {
            o.userFiles.emplace_back(argv[++i]);
        } else if (SharingOptions::Knows(arg)) {
            if (!o.sharing.Set(arg, argv[++i], error)) return false;
        } else {
            return false;
        }
    }
    // A tlsPort of 0 or more needs both a certificate and a key; this failure leaves error empty,
    // so the usage text is printed.
    if (o.tlsPort >= 0 && (o.certFile.empty() || o.keyFile.empty())) return false;
    // Checks across the sharing options run only after every argument has been read, so their
    // order on the command line does not matter.
    return o.sharing.Check(error);
}

}  // namespace

int main(int argc, char** argv) {
    BrokerOptions options;
    std::string error;
    // A bad command line exits with 2: the usage text when error is empty, otherwise the single
    // message.
    if (!ParseOptions(argc, argv, options, error)) {
        if (error.empty()) Usage();
        else std::fprintf(stderr, "pyrn-broker: %s\n", error.c_str());
        return 2;
    }
    int pipeFds[2];
    // Self-pipe for stopping: O_CLOEXEC keeps both ends out of any child process, and O_NONBLOCK
    // keeps the handler's write from blocking.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    platform::UniqueFd stopRead(pipeFds[0]);
    platform::UniqueFd stopWrite(pipeFds[1]);
    // This is set before sigaction installs OnStop, so the handler sees the real descriptor from
    // the first signal it handles.
    g_stopWrite = stopWrite.Get();

    // sa is value-initialised, so sa_flags is 0 and SA_RESTART is off. SIGPIPE is then ignored, so
    // writing to a peer that has hung up gives an EPIPE error instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    BrokerServer server(std::move(options));
    if (!server.Start()) return 1;
    // The ports printed come from the server after Start, which matters when 0 was given and the
    // port was picked at run time.
    std::fprintf(stderr, "pyrn-broker: listening on 127.0.0.1:%d (tls %d)\n", server.Port(), server.TlsPort());
    // Run gets the read end of the stop pipe; main returns 0 once Run comes back.
    server.Run(stopRead.Get());
    return 0;
}
