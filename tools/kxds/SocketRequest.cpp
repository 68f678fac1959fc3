/*
 * Runs one socket-giving request and collects its socket, either from the receiver during the
 * request or from the answer text.
 */
#include "tools/kxds/SocketRequest.h"

namespace kxds {

namespace {
constexpr int kHandedOver = 200;
}

SocketReply RequestSocket(ChannelClient& client, SocketReceiver& receiver, std::string_view requestText,
                          std::chrono::milliseconds timeout) {
    SocketReply result;
    result.socket = receiver.ReceiveDuring([&] { result.reply = client.Send(requestText, timeout); });
    // FromAnswer is tried only when the receiver took nothing and the module answered 200, so a
    // socket already received is never replaced.
    if (!result.socket && result.reply.outcome == Reply::Outcome::Answered && result.reply.status == kHandedOver)
        result.socket = receiver.FromAnswer(result.reply.text);
    if (result.reply.outcome != Reply::Outcome::Answered || result.reply.status != kHandedOver)
        result.socket.reset();
    return result;
}

}  // namespace kxds
