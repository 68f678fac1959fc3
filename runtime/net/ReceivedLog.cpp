/*
 * Makes the loggable copy of received bytes. The text is cut at its first zero byte, and the value
 * after each known secret key becomes "****". Any of the device's proxy credentials found
 * literally are masked too, and then the control bytes are escaped. Every intermediate copy that
 * could hold a secret is wiped when it goes out of scope.
 */
#include "runtime/net/ReceivedLog.h"

#include <string.h>

#include <mutex>

#include "platform/WipeMemory.h"
#include "runtime/VqDevice.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr std::string_view kLeftOut = "****";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kFirstPrintable = 0x20;

struct Secret {
    std::string_view key;    // case-insensitive
    std::string_view stops;  // the value ends before the first of these
};
// "authorization:" also covers Proxy-Authorization.
constexpr Secret kSecretKeys[] = {
    {"authorization:", "\r\n<"},
    {"tok=", "& \t\r\n\"'<"},
    {"password=", "& \t\r\n\"'<"},
    {"password2=", "& \t\r\n\"'<"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so every key must already be written in lower case; npos is returned
// when the key is longer than what remains after from.
std::size_t FindNoCase(std::string_view text, std::string_view key, std::size_t from) {
    for (std::size_t at = from; at + key.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < key.size() && Lower(text[at + i]) == key[i]) ++i;
        if (i == key.size()) return at;
    }
    return std::string_view::npos;
}

// Masks each value up to the first stop byte, or to the end of the text when none follows:
// "tok=abc&x=1" becomes "tok=****&x=1", and an empty value also becomes "****"; the search resumes
// after the mask, so the mask is never rescanned.
void MaskValues(std::string& text, const Secret& secret) {
    for (std::size_t at = FindNoCase(text, secret.key, 0); at != std::string::npos;
         at = FindNoCase(text, secret.key, at)) {
        at += secret.key.size();
        const std::size_t end = text.find_first_of(secret.stops, at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, kLeftOut);
        at += kLeftOut.size();
    }
}

// Exact, case-sensitive matches only. The search resumes after the inserted mask, so the loop
// always moves forward, and an empty secret is skipped because it would match at every position.
void MaskLiteral(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kLeftOut.size()))
        text.replace(at, secret.size(), kLeftOut);
}

// The whole user:password is masked before the bare password; in the other order the text would
// keep "user:****" with the user name visible.
void MaskCredentials(std::string& text, const std::string& userPass, const std::string& auth) {
    MaskLiteral(text, auth);
    MaskLiteral(text, userPass);
    if (const auto colon = userPass.find(':'); colon != std::string::npos)
        MaskLiteral(text, std::string_view(userPass).substr(colon + 1));
}

// Wiped when the copy is no longer needed.
struct WipedText {
    std::string text;
    ~WipedText() { platform::WipeMemory(text.data(), text.size()); }
};

// The proxy credentials a peer could echo back, of every entry: user:password, the password,
// their Base64.
void MaskDeviceCredentials(std::string& text) {
    VqDevice* device = CurrentDevice();
    if (!device) return;
    WipedText userPass, auth, httpsUserPass, httpsAuth;
    {
        std::lock_guard lock(device->ProxyLock());
        if (const char* p = device->GetProxyUserPass()) userPass.text = p;
        if (const char* a = device->GetProxyAuth()) auth.text = a;
        if (const char* p = device->GetHttpsProxyUserPass()) httpsUserPass.text = p;
        if (const char* a = device->GetHttpsProxyAuth()) httpsAuth.text = a;
    }
    MaskCredentials(text, userPass.text, auth.text);
    MaskCredentials(text, httpsUserPass.text, httpsAuth.text);
}

// The backslash is doubled, so two received bytes "\n" cannot pass for an escaped line feed; other
// bytes below 0x20 and 0x7f become \xNN (0x1b gives "\x1B"), and bytes from 0x80 upward pass
// through unchanged.
std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < kFirstPrintable || c == kDelete) {
                    out += "\\x";
                    out += kHexDigits[c >> 4];
                    out += kHexDigits[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace

std::string ReceivedForLog(std::string_view received) {
    // strnlen is bounded by the view's size, so no byte past the view is read; a view with no zero
    // byte is kept whole.
    WipedText copy{std::string(received.substr(0, ::strnlen(received.data(), received.size())))};
    for (const Secret& secret : kSecretKeys) MaskValues(copy.text, secret);
    MaskDeviceCredentials(copy.text);
    return Escaped(copy.text);
}
