/*
 * Computes the answer VNC authentication expects for a challenge and password, and compares a
 * viewer's answer with it without the time depending on where they differ.
 */
#include "sharing/kxdsshare/VncAuthentication.h"

// Single DES exists only for this protocol; OpenSSL keeps it in its older interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>

namespace sharing {

namespace {

// Reverses the bit order: 0x01 becomes 0x80, and 0x03 becomes 0xC0.
std::uint8_t Mirrored(std::uint8_t byte) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit)) out |= static_cast<std::uint8_t>(0x80u >> bit);
    return out;
}

}  // namespace

VncChallenge VncAuthResponse(const VncChallenge& challenge, std::string_view password) {
    DES_cblock key{};
    // A password shorter than eight bytes leaves the rest of the key zero, and bytes past eight
    // are ignored.
    for (std::size_t i = 0; i < sizeof key && i < password.size(); ++i)
        key[i] = Mirrored(static_cast<std::uint8_t>(password[i]));
    DES_key_schedule schedule;
    // Unchecked, because the mirrored password bytes need not have DES parity.
    DES_set_key_unchecked(&key, &schedule);
    VncChallenge response{};
    // Each 8-byte half of the 16-byte challenge is encrypted by itself (ECB).
    for (std::size_t block = 0; block < kVncChallengeSize; block += sizeof(DES_cblock)) {
        DES_cblock in;
        DES_cblock out;
        std::copy_n(challenge.begin() + block, sizeof in, in);
        DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
        std::copy_n(out, sizeof out, response.begin() + block);
    }
    // The key and schedule come from the password and are wiped before returning.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return response;
}

bool VncAuthMatches(const VncChallenge& challenge, std::span<const std::uint8_t> answer, std::string_view password) {
    // An answer of any other length never matches.
    if (answer.size() != kVncChallengeSize) return false;
    VncChallenge expected = VncAuthResponse(challenge, password);
    const bool same = CRYPTO_memcmp(expected.data(), answer.data(), expected.size()) == 0;
    OPENSSL_cleanse(expected.data(), expected.size());
    return same;
}

}  // namespace sharing
