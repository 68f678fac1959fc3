#pragma once

// Sockets are plain descriptors on this platform.
using socket_t = int;
inline constexpr socket_t INVALID_SOCKET = -1;
