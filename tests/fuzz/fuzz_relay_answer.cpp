// The module's reading of a relay's answer, from a socket that holds the input and then ends;
// the first byte picks where the input is cut into two writes. Whatever the relay sends, the
// answer stays within its cap, and quoted into an answer it adds no field.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dsclient/PeerStatus.h"
#include "dsclient/RelayAnswerReader.h"
#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {
// Stays below a local socket's buffer, so that both writes finish before the read.
constexpr std::size_t kMaxInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::size_t cut = std::min<std::size_t>(data[0], size - 1);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    platform::UniqueFd reader(fds[0]), writer(fds[1]);
    if (::write(writer.Get(), input.data(), cut) != static_cast<ssize_t>(cut)) return 0;
    if (::write(writer.Get(), input.data() + cut, input.size() - cut) != static_cast<ssize_t>(input.size() - cut))
        return 0;
    ::shutdown(writer.Get(), SHUT_WR);
    const RelayAnswer answer = ReadRelayAnswer(reader.Get(), std::chrono::milliseconds(100));
    if (answer.text.size() > kMaxRelayAnswer) __builtin_trap();
    const std::string quoted = peerstatus::Quote(answer.text);
    if (quoted.find_first_of("&=\r\n") != std::string::npos) __builtin_trap();
    if (!peerstatus::IsOk(answer.text) && peerstatus::StatusWord(answer.text, 421) == peerstatus::kOk) __builtin_trap();
    return 0;
}
