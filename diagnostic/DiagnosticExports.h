#pragma once

// The diagnostic library's exports beyond the five of every module, for a host that shows a
// request's progress and keeps its text. A host without them drives the module as any other.
#include <cstddef>

class VqPeerModule;

// The checks of the running request done so far, one line each ("check\tresult\treason\n"),
// copied into out (NUL-terminated); returns the whole text's length. Safe while a request runs.
using VqDiagnosticProgressFn = std::size_t (*)(VqPeerModule* module, char* out, std::size_t size);
// Asks the next request to render its table a second time through a template of the template
// folder (the key=value page), kept in memory; null asks for nothing.
using VqDiagnosticKeepTextFn = void (*)(VqPeerModule* module, const char* templateName);
// The text the last request kept, as VqDiagnosticProgress copies.
using VqDiagnosticKeptTextFn = std::size_t (*)(VqPeerModule* module, char* out, std::size_t size);

inline constexpr char kVqDiagnosticProgressName[] = "VqDiagnosticProgress";
inline constexpr char kVqDiagnosticKeepTextName[] = "VqDiagnosticKeepText";
inline constexpr char kVqDiagnosticKeptTextName[] = "VqDiagnosticKeptText";
