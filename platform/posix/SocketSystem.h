#pragma once
// The socket API of Linux, as platform/Sockets.h offers it: BSD sockets, where a socket is a
// file descriptor.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

using socket_t = int;
inline constexpr socket_t INVALID_SOCKET = -1;
