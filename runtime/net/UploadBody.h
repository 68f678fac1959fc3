#pragma once

#include "platform/Sockets.h"

// The reserved upload name that stands for the debug-log bundle.
inline constexpr char kLogBundleName[] = "_kX_Logs.log";

// Only regular files are uploaded: a name that is a FIFO, a device or a folder is refused
// with a log line and -1 (a missing file counts as empty).

// Size of the file, or of the bundle's files together; -1 when one is not a regular file.
int GetUploadSize(const char* name);
// Streams the file (or the bundle) on s through buffer; the sum of the read results, or -1,
// before anything is sent, when one is not a regular file. Never sends more than
// GetUploadSize(name) gave when the call began.
int SendUploadBody(char* buffer, int size, socket_t s, const char* name);
// The same, never sending more than limit bytes (the length announced to the peer): a file
// that grows meanwhile is cut there.
int SendUploadBody(char* buffer, int size, socket_t s, const char* name, long long limit);
