/*
 * Encodes each byte on its own: letters, digits and the bytes of keep pass through, and every
 * other byte becomes "%" and two uppercase hex digits.
 */
#include "runtime/PercentEncode.h"

std::string PercentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The unsigned cast keeps bytes of 0x80 and above from indexing kHex with a negative
        // value.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           keep.find(ch) != std::string_view::npos;
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // For example, a blank (0x20) gives "%20", and the UTF-8 bytes C3 A9 give "%C3%A9".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}
