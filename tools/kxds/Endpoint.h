#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/Sockets.h"

namespace kxds {

// "ADDR:PORT" with an IPv4 address, or none.
std::optional<sockaddr_in> ParseEndpoint(std::string_view text);

// A non-blocking connection to target, or none when it is refused or not made within limit.
platform::sockets::OwnedSocket ConnectTo(const sockaddr_in& target,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// A connection to the local (Unix) socket at path, or none when nothing takes it now. Windows
// has none: its desktop servers listen on loopback TCP, reached through ConnectTo.
platform::sockets::OwnedSocket ConnectToLocal(const std::filesystem::path& path);

// A listening TCP socket at address (port 0 picks one); address gets the bound port. None,
// with errno set, when it cannot listen there.
platform::sockets::OwnedSocket ListenAt(sockaddr_in& address);

// A TCP port that nothing listens on now at the IPv4 address (host order); 0 when none is found.
int FreePort(std::uint32_t address);

}  // namespace kxds
