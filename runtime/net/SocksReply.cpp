/*
 * Classifies SOCKS 5 replies from the received bytes alone. ConnectReplySize tells ReadConnect
 * whether a grant's bound address is whole, and EstablishSocksConnect uses it to read the rest of
 * a grant still arriving.
 */
#include "runtime/net/SocksReply.h"

namespace {
constexpr std::size_t kIPv4Size = 4;
constexpr std::size_t kIPv6Size = 16;
constexpr std::size_t kPortSize = 2;
constexpr std::size_t kNameLengthSize = 1;
}  // namespace

SocksReply::Method SocksReply::ReadMethod(std::span<const std::uint8_t> reply) {
    if (reply.size() < kMethodReplySize) return Method::Short;
    if (reply[0] != kVersion) return Method::Refused;
    if (reply[1] == kMethodUserPass) return Method::UserPass;
    if (reply[1] == kMethodNone) return Method::None;
    return Method::Refused;
}

bool SocksReply::AuthAccepted(std::span<const std::uint8_t> reply) {
    return reply.size() >= kAuthReplySize && reply[0] == kAuthVersion && reply[1] == 0;
}

std::size_t SocksReply::ConnectReplySize(std::span<const std::uint8_t> reply) {
    // Asking for the head first lets a caller read four bytes before the address type is known.
    if (reply.size() < kConnectHeadSize) return kConnectHeadSize;
    switch (reply[3]) {
        case kAddrIPv4:
            return kConnectHeadSize + kIPv4Size + kPortSize;
        case kAddrIPv6:
            return kConnectHeadSize + kIPv6Size + kPortSize;
        case kAddrName:
            if (reply.size() < kConnectHeadSize + kNameLengthSize) return kConnectHeadSize + kNameLengthSize;
            // A name of length 11 makes the reply 4+1+11+2 = 18 bytes.
            return kConnectHeadSize + kNameLengthSize + reply[kConnectHeadSize] + kPortSize;
        default:
            return 0;
    }
}

SocksReply::Connect SocksReply::ReadConnect(std::span<const std::uint8_t> reply) {
    if (reply.size() < 2) return Connect::Short;
    // A refusal is known from two bytes, whether or not the rest arrived.
    if (reply[0] != kVersion || reply[1] != 0) return Connect::Refused;
    const std::size_t whole = ConnectReplySize(reply);
    // A grant whose bound address did not arrive in full would leave its rest in the tunnel.
    if (whole == 0 || reply.size() < whole) return Connect::Short;
    return Connect::Granted;
}
