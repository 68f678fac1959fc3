/*
 * Rate-limits refusal messages per reason, keeping for each reason the last time it was logged and
 * how many were skipped since.
 */
#include "RefusalLog.h"

#include <cstdio>

void RefusalLog::Note(RelayRefusal why, std::string_view peer, Clock::time_point now) {
    Reason& r = m_reasons[static_cast<std::size_t>(why)];
    if (r.logged && now - r.last < kInterval) {
        ++r.suppressed;
        return;
    }
    // Example: refusals at 0, 0.4 and 0.8 s log once; one at 1.2 s logs with "(2 more not
    // logged)", naming only the current peer.
    if (r.suppressed > 0)
        std::fprintf(stderr, "dsrelay: %.*s refused: %s (%llu more not logged)\n", static_cast<int>(peer.size()),
                     peer.data(), RefusalName(why), static_cast<unsigned long long>(r.suppressed));
    else
        std::fprintf(stderr, "dsrelay: %.*s refused: %s\n", static_cast<int>(peer.size()), peer.data(), RefusalName(why));
    r.logged = true;
    r.last = now;
    r.suppressed = 0;
}
