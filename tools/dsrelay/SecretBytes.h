#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Strings that may hold a host's token: overwritten where they stand once used, and grown
// without leaving a copy behind in freed memory.

inline void Wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

inline void AppendWiping(std::string& to, std::string_view more) {
    if (to.size() + more.size() > to.capacity()) {
        std::string grown;
        grown.reserve(std::max(to.capacity() * 2, to.size() + more.size()));
        grown.append(to);
        ::explicit_bzero(to.data(), to.size());
        to.swap(grown);
    }
    to.append(more);
}

// Drops the first n bytes (a request head), overwritten first: what moves into their place is
// the rest, so no copy of them stays in the buffer.
inline void EraseFrontWiping(std::string& s, std::size_t n) {
    n = std::min(n, s.size());
    ::explicit_bzero(s.data(), n);
    s.erase(0, n);
}

// Overwrites the stack below the caller: temporaries and spilled registers (lazy symbol
// binding saves the vector registers, which may hold copied request bytes) die with it.
[[gnu::noinline]] inline void WipeStackBelow() {
    constexpr std::size_t kDepth = 16 * 1024;
    char scratch[kDepth];
    ::explicit_bzero(scratch, sizeof scratch);
}
