// Takes over sockets handed to it, as a desktop-sharing program does.
//   socket_adopter   says "pid <n>"; then for each line "adopt <number>" of its input adopts that
//                    socket, waits for one message on it, sends it back with "echo:" in front,
//                    closes the socket and says "closed", or "failed <errno>" at the step that
//                    failed. Ends at the end of its input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CurrentProcess.h"
#include "platform/SocketHandoff.h"
#include "platform/Sockets.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr std::size_t kMessageSize = 256;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool Failed() {
    Say("failed " + std::to_string(errno));
    return false;
}

bool Echo(std::int32_t number) {
    using namespace platform;
    const socket_t s = handoff::AdoptSocket(number);
    if (s == INVALID_SOCKET) return Failed();
    char buffer[kMessageSize];
    const long n = sockets::Receive(s, buffer, sizeof buffer, false);
    if (n <= 0) return Failed();
    const std::string answer = "echo:" + std::string(buffer, static_cast<std::size_t>(n));
    if (sockets::Send(s, answer.data(), answer.size(), false) != static_cast<long>(answer.size())) return Failed();
    if (!sockets::Close(s)) return Failed();
    Say("closed");
    return true;
}

}  // namespace

int main() {
    Say("pid " + std::to_string(platform::CurrentProcessId()));
    char line[kMessageSize];
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string text(line);
        if (text.rfind("adopt ", 0) != 0) return 2;
        Echo(static_cast<std::int32_t>(std::strtol(text.c_str() + 6, nullptr, 10)));
    }
    return 0;
}
