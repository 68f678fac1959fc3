/*
 * Span-based helpers over socketio for the tunnel handshakes: SendAll succeeds only when the whole
 * span went out, and ReceiveUpTo repeats single ReceiveSome calls until the wanted count, clamped
 * to the buffer, is held.
 */
#include "runtime/net/TunnelIo.h"

#include "runtime/net/SocketIo.h"

namespace tunnelio {

bool SendAll(socket_t s, std::span<const char> bytes) {
    return socketio::SendAll(s, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

int ReceiveSome(socket_t s, std::span<char> into) {
    if (into.empty()) return 0;
    return static_cast<int>(socketio::Receive(s, into.data(), into.size()));
}

std::size_t ReceiveUpTo(socket_t s, std::span<char> buffer, std::size_t have, std::size_t want) {
    if (want > buffer.size()) want = buffer.size();
    while (have < want) {
        const int n = ReceiveSome(s, buffer.subspan(have, want - have));
        // A close, error or time-out ends the loop early, which the caller sees as a returned
        // total below want.
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

}  // namespace tunnelio
