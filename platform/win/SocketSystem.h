#pragma once
// The socket API of Windows, as platform/Sockets.h offers it: Winsock 2, where a socket is a
// SOCKET handle (INVALID_SOCKET comes from winsock2.h).
#include <winsock2.h>
#include <ws2tcpip.h>

using socket_t = SOCKET;
using sa_family_t = ADDRESS_FAMILY;
