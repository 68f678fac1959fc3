#include "runtime/net/ReceivedLog.h"

#include <string.h>

#include <array>
#include <mutex>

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

std::size_t FindNoCase(std::string_view text, std::string_view key, std::size_t from) {
    for (std::size_t at = from; at + key.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < key.size() && Lower(text[at + i]) == key[i]) ++i;
        if (i == key.size()) return at;
    }
    return std::string_view::npos;
}

void MaskValues(std::string& text, const Secret& secret) {
    for (std::size_t at = FindNoCase(text, secret.key, 0); at != std::string::npos;
         at = FindNoCase(text, secret.key, at)) {
        at += secret.key.size();
        const std::size_t end = text.find_first_of(secret.stops, at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, kLeftOut);
        at += kLeftOut.size();
    }
}

void MaskLiteral(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kLeftOut.size()))
        text.replace(at, secret.size(), kLeftOut);
}

// The proxy credentials a peer could echo back: user:password, the password, their Base64.
void MaskDeviceCredentials(std::string& text) {
    VqDevice* device = CurrentDevice();
    if (!device) return;
    std::string userPass;
    std::string auth;
    {
        std::lock_guard lock(device->ProxyLock());
        if (const char* p = device->GetProxyUserPass()) userPass = p;
        if (const char* a = device->GetProxyAuth()) auth = a;
    }
    MaskLiteral(text, auth);
    MaskLiteral(text, userPass);
    if (const auto colon = userPass.find(':'); colon != std::string::npos)
        MaskLiteral(text, std::string_view(userPass).substr(colon + 1));
    ::explicit_bzero(userPass.data(), userPass.size());
    ::explicit_bzero(auth.data(), auth.size());
}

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
    std::string text(received.substr(0, ::strnlen(received.data(), received.size())));
    for (const Secret& secret : kSecretKeys) MaskValues(text, secret);
    MaskDeviceCredentials(text);
    std::string out = Escaped(text);
    ::explicit_bzero(text.data(), text.size());
    return out;
}
