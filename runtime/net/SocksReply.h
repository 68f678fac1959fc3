#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reading of the SOCKS 5 server's replies (method choice, username/password result, CONNECT
// result) from the bytes that were received, and only from those.
class SocksReply {
public:
    static constexpr std::uint8_t kVersion = 5;
    static constexpr std::uint8_t kAuthVersion = 1;
    static constexpr std::uint8_t kMethodNone = 0;
    static constexpr std::uint8_t kMethodUserPass = 2;
    static constexpr std::uint8_t kAddrIPv4 = 1;
    static constexpr std::uint8_t kAddrName = 3;
    static constexpr std::uint8_t kAddrIPv6 = 4;
    static constexpr std::size_t kMethodReplySize = 2;
    static constexpr std::size_t kAuthReplySize = 2;
    static constexpr std::size_t kConnectHeadSize = 4;  // version, reply, reserved, address type

    enum class Method { UserPass, None, Refused, Short };
    enum class Connect { Granted, Refused, Short };

    static Method ReadMethod(std::span<const std::uint8_t> reply);
    // True when the reply is complete and says the login was accepted.
    static bool AuthAccepted(std::span<const std::uint8_t> reply);
    // Bytes the whole CONNECT reply takes, judged from what has arrived: the head alone while
    // fewer than its bytes are in; 0 for an address type that has no known length.
    static std::size_t ConnectReplySize(std::span<const std::uint8_t> reply);
    // Granted only for a complete reply 5, 0; Refused for a reply with another code (whole or
    // not: its code is known); Short when not even two bytes arrived.
    static Connect ReadConnect(std::span<const std::uint8_t> reply);
};
