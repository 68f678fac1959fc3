#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a client's first bytes ask of the relay.
enum class RequestKind { Incomplete, Host, Join, TestProxy, Probe, Bad };

struct RelayRequest {
    RequestKind kind = RequestKind::Incomplete;
    long long desktopId = -1;   // Host and Join
    std::size_t consumed = 0;   // bytes of the request; what follows belongs to the stream
    std::string userSid;        // Host and Join, decoded; empty when absent
    std::string tok;            // Host only, decoded: a secret, wiped once the broker is asked
};

// The relay check's probe: seven bytes, then five zero bytes.
inline constexpr std::size_t kProbeSize = 12;
inline constexpr std::string_view kProbe{"\x0C\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00", kProbeSize};

// Classifies the bytes received so far (the caller bounds their size).
RelayRequest ClassifyRequest(std::string_view received);

// Every well-formed "%XX" replaced by its byte; anything else kept as it stands.
std::string DecodePercent(std::string_view text);
void DecodePercentInto(std::string_view text, std::string& out);
