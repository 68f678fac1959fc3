/*
 * Produces a log-ready copy of a key=value text by walking it pair by pair, split at "&" and line
 * feeds, and copying each pair and its separator to the output unless its key calls for masking.
 * Keys are matched without regard to ASCII case.
 */
#include "framework/LogMask.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::string_view kMask = "****";
constexpr std::string_view kSeparators = "&\n";
constexpr std::string_view kCredsKey = "creds";
constexpr std::array<std::string_view, 2> kPasswordKeys = {"password", "password2"};

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsPasswordKey(std::string_view key) {
    for (std::string_view k : kPasswordKeys) {
        if (SameKey(key, k)) return true;
    }
    return false;
}

}  // namespace

// For "user=a&password=x&creds=bob:pw&z=1" the result is "user=a&password=****&creds=bob", because
// the creds pair ends the walk. An empty text gives an empty result.
std::string MaskSecretsForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The <= lets the empty last pair after a trailing separator be visited; the break below is
    // what ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        if (eq != std::string_view::npos && SameKey(key, kCredsKey)) {
            // Everything from the password on is left out, including the pairs after it.
            const std::string_view value = pair.substr(eq + 1);
            const std::size_t colon = value.find(':');
            out.append(pair.substr(0, eq + 1));
            // A creds value without ":" leaves nothing after "creds=".
            if (colon != std::string_view::npos) out.append(value.substr(0, colon));
            return out;
        }
        if (eq != std::string_view::npos && IsPasswordKey(key)) {
            out.append(pair.substr(0, eq + 1)).append(kMask);
        } else {
            out.append(pair);
        }
        if (end == text.size()) break;
        out.push_back(text[end]);
        start = end + 1;
    }
    return out;
}
