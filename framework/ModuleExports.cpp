/*
 * Implements the library-side helpers that the export macro calls: cutting the version out of the
 * revision keyword, and the load and unload steps.
 */
#include "framework/ModuleExports.h"

#include <span>
#include <string_view>

#include "runtime/UserAgent.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"

namespace {
// Room for the setting IEAgent.
constexpr std::size_t kIEAgentSize = 16;
}  // namespace

// Takes at most 31 characters after the first ":" into a zero-filled buffer, then drops blanks and
// "$": " 1.22 $" becomes "1.22". A null revision, or one without ":", writes the empty text.
void VqCutRevision(const char* revision, char* out) {
    if (!out) return;
    char work[kRevisionWorkSize] = {};
    if (revision) {
        const std::string_view text = revision;
        const std::size_t colon = text.find(':');
        const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
        rest.copy(work, sizeof work - 1);
    }
    std::size_t n = 0;
    for (const char* p = work; *p != '\0'; ++p) {
        if (*p != ' ' && *p != '$') out[n++] = *p;
    }
    out[n] = '\0';
}

void VqModuleLibraryLoaded() {
    char agent[kIEAgentSize] = {};
    if (VqSettings* settings = VqSettings::GetInstance()) {
        settings->GetIEAgent(std::span<char>(agent, sizeof agent));
    }
    if (std::string_view(agent) == "1") SetBrowserUserAgent(true);
}

void VqModuleLibraryUnloading() {
    // The log is released last so that it still exists for both messages around the settings
    // release.
    if (VqLog* log = VqLog::GetInstance()) log->Log("DETACHING", 4);
    VqSettings::ReleaseInstance();
    if (VqLog* log = VqLog::GetInstance()) log->Log("done release in dllmain", 4);
    VqLog::ReleaseInstance();
}
