#pragma once

#include "runtime/net/Socket.h"

// The reserved upload name that stands for the debug-log bundle.
inline constexpr char kLogBundleName[] = "_kX_Logs.log";

// Size of the file, or of the bundle's files together; 0 for what cannot be examined.
int GetUploadSize(const char* name);
// Streams the file (or the bundle) on s through buffer; the sum of the read results.
int SendUploadBody(char* buffer, int size, socket_t s, const char* name);
