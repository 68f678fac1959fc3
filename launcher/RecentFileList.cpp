/*
 * Reads the recent-file names from the current user's registry values through the platform layer
 * and cuts each to a count of UTF-8 characters. A small validator measures each well-formed
 * sequence; a byte that starts none is stepped over as one character, so the cut never splits a
 * valid character and odd bytes are kept.
 */
#include "launcher/RecentFileList.h"

#include <algorithm>
#include <string_view>

#include "platform/Registry.h"

namespace launcher {

namespace {

constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xbf;

bool InRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0 when none starts there. Overlong
// forms, surrogates and values past U+10FFFF are not well-formed.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // ASCII is one byte. Leads 0x80 to 0xc1 and above 0xf4 reach the final else: stray
    // continuation bytes, overlong two-byte forms and values past U+10FFFF.
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = kContinuationLow;
    unsigned char high = kContinuationHigh;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 the second byte must be at least 0xa0, which rules out overlong three-byte
        // forms; after 0xed it must be at most 0x9f, which excludes the surrogates U+D800 to
        // U+DFFF.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // Likewise 0xf0 needs 0x90 or more (no overlong four-byte forms) and 0xf4 at most 0x8f
        // (nothing past U+10FFFF).
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // Only the second byte has a narrowed range.
    if (!InRange(text, at + 1, low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!InRange(text, at + i, kContinuationLow, kContinuationHigh)) return 0;
    return length;
}

// The first maxChars characters of text.
std::string_view FirstCharacters(std::string_view text, std::size_t maxChars) {
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < maxChars && end < text.size(); ++chars)
        end += std::max<std::size_t>(SequenceLength(text, end), 1);
    return text.substr(0, end);
}

}  // namespace

std::vector<std::string> ReadRecentFiles() {
    std::vector<std::string> files;
    for (int n = 1; n <= kMaxRecentFiles; ++n) {
        const auto value = platform::registry::ReadString(platform::registry::Root::CurrentUser, kRecentFileKey,
                                                          "File" + std::to_string(n));
        // Stops at the first missing or empty value, so a gap hides every later entry: with File1
        // and File3 present, only File1 is read.
        if (!value || value->empty()) break;
        files.emplace_back(FirstCharacters(*value, kMaxRecentFileChars));
    }
    return files;
}

}  // namespace launcher
