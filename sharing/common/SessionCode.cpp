/*
 * Makes a session code from eight random bytes, one alphabet character per byte, and wipes both
 * the bytes and the code's text afterwards.
 */
#include "sharing/common/SessionCode.h"

#include <string.h>
#include <sys/random.h>

#include "platform/WipeMemory.h"

namespace sharing {

static_assert(SessionCode::kAlphabet.size() == 32);

std::optional<SessionCode> SessionCode::Make() {
    std::array<unsigned char, kLength> bits{};
    if (::getrandom(bits.data(), bits.size(), 0) != static_cast<ssize_t>(bits.size())) return std::nullopt;
    SessionCode code;
    // 256 is a multiple of 32, so every character has exactly 8 byte values. A byte of 77 gives 77
    // % 32 = 13, which is P.
    for (std::size_t i = 0; i < kLength; ++i) code.m_text[i] = kAlphabet[bits[i] % kAlphabet.size()];
    platform::WipeMemory(bits.data(), bits.size());
    return code;
}

SessionCode::~SessionCode() { platform::WipeMemory(m_text.data(), m_text.size()); }

}  // namespace sharing
