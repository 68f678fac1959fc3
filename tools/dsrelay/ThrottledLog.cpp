/*
 * Prints a peer's event to stderr unless its kind was printed less than kInterval ago. Those
 * events are counted instead, and the next printed line reports the count.
 */
#include "ThrottledLog.h"

#include <cstdio>

void ThrottledLog::Note(std::string_view peer, const char* what, Clock::time_point now) {
    const auto [it, first] = m_kinds.try_emplace(what);
    Kind& k = it->second;
    // A kind's first event always prints. Kinds are keyed by pointer, not by text.
    if (!first && now - k.last < kInterval) {
        ++k.suppressed;
        return;
    }
    const int width = static_cast<int>(peer.size());
    if (k.suppressed > 0)
        std::fprintf(stderr, "dsrelay: %.*s %s (and %llu more in between, not logged)\n", width, peer.data(), what,
                     static_cast<unsigned long long>(k.suppressed));
    else
        std::fprintf(stderr, "dsrelay: %.*s %s\n", width, peer.data(), what);
    k.last = now;
    k.suppressed = 0;
}
