#pragma once

#include <string_view>

// Splits a text of key=value pairs the way requests and module answers are split: every
// separator closes a pair (so empty pairs count too); the last "=" of a pair separates key
// from value; a pair without "=" is a key with an empty value. With closeAtEnd false the end
// of the text does not close a pair, so a last pair without a separator after it is dropped.
// Stops after maxPairs pairs. onPair(key, value) is called for each pair in order.
template <class OnPair>
void ScanPairs(std::string_view text, std::string_view separators, bool closeAtEnd, int maxPairs, OnPair&& onPair) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t pairStart = 0;
    std::size_t lastEq = kNone;
    int pairs = 0;
    for (std::size_t i = 0; i <= text.size() && pairs < maxPairs; ++i) {
        const bool atEnd = i == text.size();
        if (!atEnd && text[i] == '=') {
            lastEq = i;
            continue;
        }
        if (atEnd ? !closeAtEnd : separators.find(text[i]) == kNone) continue;
        if (lastEq != kNone) {
            onPair(text.substr(pairStart, lastEq - pairStart), text.substr(lastEq + 1, i - lastEq - 1));
        } else {
            onPair(text.substr(pairStart, i - pairStart), std::string_view());
        }
        ++pairs;
        pairStart = i + 1;
        lastEq = kNone;
    }
}
