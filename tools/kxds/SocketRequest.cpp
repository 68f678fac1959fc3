#include "tools/kxds/SocketRequest.h"

#include <future>

namespace kxds {

namespace {
constexpr int kHandedOver = 200;
}

SocketReply RequestSocket(ChannelClient& client, SocketReceiver& receiver, std::string_view requestText,
                          std::chrono::milliseconds timeout) {
    auto taken = std::async(std::launch::async, [&receiver, timeout] { return receiver.Receive(timeout); });
    SocketReply result;
    result.reply = client.Send(requestText, timeout);
    // The module hands over before it answers: once answered, nothing more is coming.
    receiver.Cancel();
    result.socket = taken.get();
    receiver.ClearCancel();
    if (!result.socket && result.reply.outcome == Reply::Outcome::Answered && result.reply.status == kHandedOver)
        result.socket = receiver.FromAnswer(result.reply.text);
    if (result.reply.outcome != Reply::Outcome::Answered || result.reply.status != kHandedOver)
        result.socket.reset();
    return result;
}

}  // namespace kxds
