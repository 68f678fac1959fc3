#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sharing {

// VNC authentication: the server sends a random challenge and the viewer answers with it
// encrypted under the password (DES, the password's first eight bytes as the key, each byte's
// bits mirrored, as every VNC viewer does it).
inline constexpr std::size_t kVncChallengeSize = 16;
using VncChallenge = std::array<std::uint8_t, kVncChallengeSize>;

// The answer a viewer that knows password gives to challenge.
VncChallenge VncAuthResponse(const VncChallenge& challenge, std::string_view password);

// Whether answer is the one that password gives, compared in constant time.
bool VncAuthMatches(const VncChallenge& challenge, std::span<const std::uint8_t> answer, std::string_view password);

}  // namespace sharing
