/*
 * Turns byte strings from peers into text that is safe to show. PrintableText escapes control
 * characters and invalid UTF-8 for a terminal, JsonString quotes and escapes for JSON, and
 * UnescapeHtml reverses the page's entity escaping. The two escapers handle ASCII bytes inline and
 * ask Utf8At only about multi-byte sequences; Utf8At rejects overlong forms, surrogates and code
 * points above U+10FFFF. All three walk a string_view from the front and drop each consumed
 * prefix, so every byte is handled once.
 */
#include "tools/vqdiag/PrintableText.h"

#include <cstdio>
#include <utility>

namespace {

constexpr unsigned kMaxCodePoint = 0x10FFFF;

void AppendHex(std::string& out, const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}

// Length of the valid UTF-8 sequence at text[0] and its code point; 0 when it is not one.
std::pair<std::size_t, unsigned> Utf8At(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    // The lead byte sets the length: F0–F4 give four bytes, E0–EF three, and C2–DF two. C0, C1 and
    // continuation bytes 80–BF give 0 and are rejected.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || text.size() < length) return {0, 0};
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For example, C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // least holds the smallest code point each length may encode. For example, E0 80 80 decodes to
    // 0, which is below 0x800, so it is rejected as an overlong form.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > kMaxCodePoint || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {length, code};
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) AppendHex(out, "\\x%02x", c);
            else out.push_back(static_cast<char>(c));
            text.remove_prefix(1);
            continue;
        }
        const auto [length, code] = Utf8At(text);
        // For an invalid lead or a broken sequence only the first byte is escaped, and decoding
        // starts again at the next byte, so valid text after a bad byte is kept.
        if (length == 0) {
            AppendHex(out, "\\x%02x", c);
            text.remove_prefix(1);
        } else {
            if (code >= 0x80 && code <= 0x9F) AppendHex(out, "\\u%04x", code);
            else out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string UnescapeHtml(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (text.front() != '&') {
            out.push_back(text.front());
            text.remove_prefix(1);
            continue;
        }
        bool done = false;
        for (const auto& [name, c] : kNamed) {
            if (text.starts_with(name)) {
                out.push_back(c);
                text.remove_prefix(name.size());
                done = true;
                break;
            }
        }
        if (!done && text.starts_with("&#")) {
            // Only the control characters the page writes as numbers: one byte each.
            std::size_t i = 2;
            unsigned value = 0;
            while (i < text.size() && i < 5 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
            // A reference needs at least one digit, a ';' straight after the digits and a value
            // below 0x80, so it always stands for one ASCII byte.
            if (i > 2 && i < text.size() && text[i] == ';' && value < 0x80) {
                out.push_back(static_cast<char>(value));
                text.remove_prefix(i + 1);
                done = true;
            }
        }
        if (!done) {
            out.push_back('&');
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) AppendHex(out, "\\u%04x", c);
            else out.push_back(static_cast<char>(c));
            text.remove_prefix(1);
            continue;
        }
        const auto [length, code] = Utf8At(text);
        if (length == 0) {
            // A byte that does not start valid UTF-8 becomes U+FFFD, and decoding starts again at
            // the next byte.
            out += "\\ufffd";
            text.remove_prefix(1);
        } else {
            // Utf8At never returns a code below 0x80, so this catches exactly the C1 range; every
            // other valid sequence is copied as raw UTF-8.
            if (code <= 0x9F) AppendHex(out, "\\u%04x", code);
            else out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out + "\"";
}
