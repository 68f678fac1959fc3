// kxds: sends requests to the shared-desktop channel, one after the other, and prints each
// answer: the status word on one line, then the response text. Its sharing commands act as
// the desktop-sharing programs: they take over the socket the module hands over.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "platform/InstallationFolder.h"
#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/SharingCommands.h"

namespace {

// A request ends with an empty line; one given without this ending has it appended, so
// "operation=login" is sent as "operation=login\n\n".
constexpr std::string_view kEmptyLine = "\n\n";

using namespace kxds;

void Usage() {
    std::fprintf(stderr,
                 "usage: kxds [--app NAME] [--timeout-ms N] REQUEST...\n"
                 "  --timeout-ms N  wait for an answer (default: NetTimeout of ./qix.ini, 60 s\n"
                 "           without one, and 10 s more, as the module answers within NetTimeout)\n"
                 "  REQUEST  key=value pairs joined by '&', e.g. operation=login&client=vncviewer\n"
                 "           (the ending empty line is added when missing)\n");
    SharingUsage();
}

// Takes the whole text as one positive number: "5000" passes, while "0", "-1", "5s" and "" fail.
bool ParseMillis(std::string_view text, long& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An empty error string means the folder was entered; any other text is printed and ends the
    // run before any option is read.
    if (const std::string folderError = platform::EnterInstallationFolder(); !folderError.empty()) {
        std::fprintf(stderr, "kxds: %s\n", folderError.c_str());
        return kLocalFailure;
    }
    std::string app(dschannel::kAppName);
    long timeoutMs = static_cast<long>(kxds::ChannelClient::DefaultTimeout().count());
    std::vector<std::string> requests;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Each of these options takes the next argument as its value; given last with nothing
        // after it, the option falls to the "--" branch below and prints the usage.
        if ((arg == "--app" || arg == "--timeout-ms") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--app") {
                app = value;
            } else if (!ParseMillis(value, timeoutMs)) {
                std::fprintf(stderr, "kxds: --timeout-ms wants a positive number of milliseconds\n");
                return kUsage;
            }
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return kOk;
        } else if (arg.starts_with("--")) {
            Usage();
            return kUsage;
        } else if (requests.empty() && (arg == "host" || arg == "connect" || arg == "stophosting" ||
                                        arg == "disconnect")) {
            // A sharing command counts only before any raw request, and it hands every later
            // argument, options included, to its own runner: "kxds --timeout-ms 5000 host a b"
            // runs RunHost with "a b" on a 5000 ms channel.
            const ChannelOptions channel{app, std::chrono::milliseconds(timeoutMs)};
            const std::span<char*> rest(argv + i + 1, static_cast<std::size_t>(argc - i - 1));
            if (arg == "host") return RunHost(rest, channel);
            if (arg == "connect") return RunConnect(rest, channel);
            // The two remaining words, "stophosting" and "disconnect", share one runner that is
            // told which one it got.
            return RunRelease(arg, rest, channel);
        } else {
            // Anything else, including "host" after a raw request, is raw request text.
            std::string request(arg);
            if (!request.ends_with(kEmptyLine)) request.append(kEmptyLine);
            requests.push_back(std::move(request));
        }
    }
    if (requests.empty()) {
        Usage();
        return kUsage;
    }

    std::string error;
    auto client = kxds::ChannelClient::Open(app, &error);
    if (!client) {
        std::fprintf(stderr, "kxds: %s\n", error.c_str());
        return kNoChannel;
    }
    // Requests go over the one opened client in command-line order; the first one left unanswered
    // stops the run with kNotAnswered, after the answers before it have been printed.
    for (const std::string& request : requests) {
        const kxds::Reply reply = client->Send(request, std::chrono::milliseconds(timeoutMs));
        if (reply.tookOverAbandoned) std::fprintf(stderr, "kxds: took over a channel left by a dead client\n");
        if (reply.outcome != kxds::Reply::Outcome::Answered) {
            std::fprintf(stderr, "kxds: %s\n", std::string(kxds::OutcomeName(reply.outcome)).c_str());
            return kNotAnswered;
        }
        // The status is printed as a number on its own line, then the text; a newline is added
        // when the text lacks one, so the next status starts on a line of its own.
        std::printf("%d\n%s", reply.status, reply.text.c_str());
        if (reply.text.empty() || reply.text.back() != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return kOk;
}
