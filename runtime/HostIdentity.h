#pragma once

#include <span>

// Facts about this machine recorded by the device: its IPv4 address and a machine identifier
// (the node part of a time-based UUID, i.e. a hardware address when the machine has one).

inline constexpr std::size_t kMachineUidMin = 17;

// Dotted IPv4 address of this host's name. 0, or the resolver's error code (out untouched).
int GetIP(std::span<char> out);
int GetIPOf(const char* hostName, std::span<char> out);

// 12 lowercase hex digits, "-loc" appended when only a machine-local identifier could be made.
// Always 0; out is left unchanged when no identifier could be made.
int CreateUID(std::span<char> out);

// Logs every network adapter; true when one adapter's hardware address text occurs in text.
bool FindAdapterAddress(const char* text);
