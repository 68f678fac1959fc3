#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

using Uuid = std::array<std::uint8_t, 16>;
inline constexpr std::size_t kNodeSize = 6;

// A time-based (version 1) UUID whose node part is the given hardware address.
std::optional<Uuid> MakeTimeUuid(std::span<const std::uint8_t, kNodeSize> node);
// A random (version 4) UUID.
std::optional<Uuid> MakeRandomUuid();
// Random node bytes marked as not being a hardware address (multicast bit set).
std::optional<std::array<std::uint8_t, kNodeSize>> MakeRandomNode();
// Lowercase 8-4-4-4-12 text form (36 characters).
std::string UuidToString(const Uuid& uuid);

}  // namespace platform
