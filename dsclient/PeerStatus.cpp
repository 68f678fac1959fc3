/*
 * Turns a peer's status text into a status word: StatusWord takes 200 from IsOk, otherwise the
 * number from FailureWord. Quote encodes text for a key=value answer.
 */
#include "dsclient/PeerStatus.h"

#include "dsclient/IntegerValue.h"

namespace peerstatus {

namespace {

constexpr std::string_view kOkText = "200";

}  // namespace

bool IsOk(std::string_view text) {
    if (!text.starts_with(kOkText)) return false;
    if (text.size() == kOkText.size()) return true;
    const char next = text[kOkText.size()];
    return next == '&' || next == '\r' || next == '\n';
}

int FailureWord(std::string_view text, int fallback) {
    // strtol reads a leading number: "404 Not Found" gives 404, and text with no leading number
    // gives 0.
    const int value = IntegerValue(std::string(text).c_str());
    return value == kOk ? fallback : value;
}

int StatusWord(std::string_view text, int fallback) { return IsOk(text) ? kOk : FailureWord(text, fallback); }

std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') continue;
        if (c == '&' || c == '=' || c == '\r' || c == '\n') {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            // Each encoded byte becomes two uppercase hex digits: a line feed, 10, shifts to digit
            // 0 and masks to digit A, giving "%0A".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace peerstatus
