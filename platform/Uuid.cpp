/*
 * Builds time-based and random UUIDs as 16 bytes and prints them as lowercase text. Each maker
 * gives none when FillRandom fails.
 */
#include "platform/Uuid.h"

#include <chrono>
#include <cstdio>

#include "platform/RandomBytes.h"

namespace platform {
namespace {

// 100-ns intervals between 1582-10-15 and 1970-01-01.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

}  // namespace

std::optional<Uuid> MakeTimeUuid(std::span<const std::uint8_t, kNodeSize> node) {
    std::array<std::uint8_t, 2> seq{};
    if (!FillRandom(seq)) return std::nullopt;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds since 1970 are divided by 100 and shifted to the Gregorian count, giving the
    // 60-bit timestamp of a version 1 UUID.
    const std::uint64_t ts =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
        kGregorianOffset;
    Uuid u{};
    const std::uint32_t timeLow = static_cast<std::uint32_t>(ts);
    const std::uint16_t timeMid = static_cast<std::uint16_t>(ts >> 32);
    // The top 12 bits of the timestamp carry version 1 in the high nibble; bytes 0 to 7 are stored
    // high byte first.
    const std::uint16_t timeHi = static_cast<std::uint16_t>(((ts >> 48) & 0x0FFF) | 0x1000);
    for (int i = 0; i < 4; ++i) u[i] = static_cast<std::uint8_t>(timeLow >> (24 - 8 * i));
    u[4] = static_cast<std::uint8_t>(timeMid >> 8);
    u[5] = static_cast<std::uint8_t>(timeMid);
    u[6] = static_cast<std::uint8_t>(timeHi >> 8);
    u[7] = static_cast<std::uint8_t>(timeHi);
    // A random 14-bit clock sequence, with its two top bits set to 10 for the variant.
    u[8] = static_cast<std::uint8_t>((seq[0] & 0x3F) | 0x80);
    u[9] = seq[1];
    for (std::size_t i = 0; i < kNodeSize; ++i) u[10 + i] = node[i];
    return u;
}

std::optional<Uuid> MakeRandomUuid() {
    Uuid u{};
    if (!FillRandom(u)) return std::nullopt;
    // Version 4 goes in byte 6's high nibble and variant bits 10 in byte 8; the other 122 bits
    // stay random.
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
    return u;
}

std::optional<std::array<std::uint8_t, kNodeSize>> MakeRandomNode() {
    std::array<std::uint8_t, kNodeSize> node{};
    if (!FillRandom(node)) return std::nullopt;
    // Bit 0 of the first byte is the multicast bit.
    node[0] |= 0x01;
    return node;
}

std::string UuidToString(const Uuid& u) {
    // 36 characters plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                  u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return text;
}

}  // namespace platform
