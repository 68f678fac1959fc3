// Drives a named event from another process.
//   named_event_tool wait <name>              says "waiting", waits, then says "woken" or "timeout"
//   named_event_tool set <name> <ack> <count> sets <name> count times, each time waiting for the
//                                             consumer to set <ack>; then says "done"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/NamedEvent.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {
constexpr std::chrono::milliseconds kLong{10'000};

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    auto event = platform::NamedEvent::Open(argv[2]);
    if (!event) return 3;
    if (mode == "wait" && argc == 3) {
        Say("waiting");
        Say(event->Wait(kLong) ? "woken" : "timeout");
        return 0;
    }
    if (mode == "set" && argc == 5) {
        auto ack = platform::NamedEvent::Open(argv[3]);
        if (!ack) return 3;
        const long count = std::strtol(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            if (!event->Set()) return 4;
            if (!ack->Wait(kLong)) return 5;
        }
        Say("done");
        return 0;
    }
    return 2;
}
