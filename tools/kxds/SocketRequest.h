#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "tools/kxds/ChannelClient.h"
#include "tools/kxds/SocketReceiver.h"

namespace kxds {

// A request that may hand a socket over ("host", "connect"): the answer, and the socket when
// one came during the request.
struct SocketReply {
    Reply reply;
    std::optional<SocketReceiver::Received> socket;
};

// Sends requestText while receiver takes the socket the module hands over; both are bounded by
// timeout. A socket that came with a failure answer is closed.
SocketReply RequestSocket(ChannelClient& client, SocketReceiver& receiver, std::string_view requestText,
                          std::chrono::milliseconds timeout = ChannelClient::DefaultTimeout());

}  // namespace kxds
