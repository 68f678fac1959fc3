/*
 * Makes hex tokens from kernel random bytes, compares tokens without stopping early, and wipes
 * them in place; the raw bytes are wiped once they are encoded.
 */
#include "host/corvane/SecretToken.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/RandomBytes.h"
#include "platform/WipeMemory.h"

namespace secret {

namespace {

constexpr std::size_t kTokenBytes = 24;
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string NewToken() {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (!platform::FillRandom(bytes)) return {};
    std::string token;
    token.reserve(2 * bytes.size());
    // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 24 bytes make 48
    // characters.
    for (const unsigned char b : bytes) token.append({kHex[b >> 4], kHex[b & 0xF]});
    platform::WipeMemory(bytes.data(), bytes.size());
    return token;
}

bool Same(std::string_view a, std::string_view b) {
    // Tokens have one fixed length: a length that differs tells nothing about the secret.
    if (a.size() != b.size() || a.empty()) return false;
    // Volatile keeps the OR of all byte differences from being cut short; it ends at zero only
    // when every byte matched.
    volatile unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

void Wipe(std::string& text) {
    platform::WipeMemory(text.data(), text.size());
    text.clear();
}

}  // namespace secret
