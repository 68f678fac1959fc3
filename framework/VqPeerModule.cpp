/*
 * Implements the module base class. ParseString splits a request text into an owned list of
 * key/value pairs, which the GetCgiValue and GetCgiKey lookups read. Static codecs decode percent
 * escapes, replace substrings, rotate letters and format times. The device, domain and user
 * objects are each created and loaded on their first request and kept until the module is
 * destroyed. Trace sends log output and does nothing when no log exists.
 */
#include "framework/VqPeerModule.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/LogMask.h"
#include "framework/PairScanner.h"
#include "platform/LocalTime.h"
#include "runtime/VqDevice.h"
#include "runtime/VqDomain.h"
#include "runtime/VqLog.h"
#include "runtime/VqUser.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr std::string_view kRequestSeparators = "&";
constexpr std::size_t kHexDigitsAfterPercent = 2;

template <class... Args>
void Trace(Args... args) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(args...);
}

// Value of the hex digits at the start of digits, read up to the first other character.
unsigned HexPrefixValue(std::string_view digits) {
    // For "4g" the value is 4; an empty text or one that starts with a non-hex character gives 0.
    unsigned value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

VqPeerModule::VqPeerModule() = default;

VqPeerModule::~VqPeerModule() {
    // The device, domain and user are released in this order, before the parameters.
    m_pDevice.reset();
    m_pDomain.reset();
    m_pUser.reset();
    DeallocStrings();
}

void VqPeerModule::DeallocStrings() {
    m_params.clear();
}

void VqPeerModule::ParseString(const char* text) {
    if (!text || !*text) return;
    // Passwords in the text are masked before the text reaches the log.
    Trace("ParseString: ", MaskSecretsForLog(text).c_str(), 3);
    DeallocStrings();
    m_params.reserve(kMaxParams);
    // The end of the text closes the last pair, and only the first 100 pairs are kept. For
    // "a=1&b&c=x=y" the pairs are (a,1), (b,empty) and (c=x,y), since a pair splits at its last
    // "=".
    ScanPairs(text, kRequestSeparators, true, kMaxParams, [this](std::string_view key, std::string_view value) {
        m_params.emplace_back(key, value);
    });
    Trace("Done ParseString", 3);
}

const char* VqPeerModule::GetCgiValue(const char* name) {
    if (!name) return nullptr;
    for (const auto& [key, value] : m_params) {
        // When keys repeat, the first match wins.
        if (::strcasecmp(key.c_str(), name) == 0) return value.c_str();
    }
    return nullptr;
}

const char* VqPeerModule::GetCgiValue(int index) {
    return index >= 0 && index < GetNumQueryParams() ? m_params[static_cast<std::size_t>(index)].second.c_str()
                                                     : nullptr;
}

const char* VqPeerModule::GetCgiKey(int index) {
    return index >= 0 && index < GetNumQueryParams() ? m_params[static_cast<std::size_t>(index)].first.c_str()
                                                     : nullptr;
}

int VqPeerModule::GetNumQueryParams() {
    return static_cast<int>(m_params.size());
}

char* VqPeerModule::URLDecode(const char* text, bool keepSeparators) {
    if (!text) return nullptr;
    const std::string_view in(text);
    // "%XX" becomes one or three characters, never more: the input's length is enough.
    char* out = static_cast<char*>(std::malloc(in.size() + 1));
    if (!out) return nullptr;
    std::size_t w = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out[w++] = ' ';
            continue;
        }
        if (c != '%') {
            out[w++] = c;
            continue;
        }
        // Up to two characters after "%" are taken; near the end of the text fewer may remain, and
        // i skips exactly those.
        const std::string_view digits = in.substr(i + 1, kHexDigitsAfterPercent);
        const std::string hexstr = "0x" + std::string(digits);
        Trace("URLDecode decoding first 2 chars", text + i + 1, 4);
        Trace("URLDecode hexstr=: ", hexstr.c_str(), 4);
        // With keepSeparators, "a%3Db+c" becomes "a%3Db c"; without it, the result is "a=b c".
        if (keepSeparators && (hexstr == "0x26" || hexstr == "0x3D")) {
            out[w++] = '%';
            for (char d : digits) out[w++] = d;
        } else {
            // Only the leading hex digits count, and the value is cut to one byte.
            const unsigned char decoded = static_cast<unsigned char>(HexPrefixValue(digits) & 0xFFu);
            out[w++] = static_cast<char>(decoded);
            Trace("URLDecode char from hexstr= ", static_cast<int>(decoded), 4);
        }
        i += digits.size();
    }
    out[w] = '\0';
    return out;
}

char VqPeerModule::Esc2Char(const char* digits) {
    auto value = [](char c) {
        const unsigned code = static_cast<unsigned char>(c);
        // Characters below 'A' take code - 48. Letters have bit 0x20 cleared, which turns lower
        // case into upper case, and take code - 55. For "3d" the result is 3 * 16 + 13 = 61, the
        // code of "=".
        return code < 'A' ? code - 48u : (code & ~0x20u) - 55u;
    };
    return static_cast<char>((16u * value(digits[0]) + value(digits[1])) & 0xFFu);
}

void VqPeerModule::UnEsc(char* text) {
    if (!text) return;
    std::size_t r = 0;
    std::size_t w = 0;
    while (text[r] != '\0') {
        const char c = text[r] == '+' ? ' ' : text[r];
        // A "%" needs two more characters before the terminator; otherwise it is copied as it
        // stands. The write index never passes the read index, so the text can be decoded in
        // place: "a%2Bb+c" becomes "a+b c".
        if (c == '%' && text[r + 1] != '\0' && text[r + 2] != '\0') {
            text[w++] = Esc2Char(text + r + 1);
            r += 3;
        } else {
            text[w++] = c;
            ++r;
        }
    }
    text[w] = '\0';
}

std::string VqPeerModule::Replace(std::string_view source, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(source);
    std::string out;
    std::size_t pos = 0;
    // Matches do not overlap: Replace("aaa", "aa", "b") gives "ba".
    while (pos < source.size()) {
        const std::size_t match = source.find(find, pos);
        if (match == std::string_view::npos) break;
        out.append(source.substr(pos, match - pos)).append(replacement);
        pos = match + find.size();
    }
    if (pos < source.size()) out.append(source.substr(pos));
    return out;
}

void VqPeerModule::Replace(const char* source, const char* find, const char* replacement, char* destination) {
    if (!destination) return;
    const std::string out = Replace(source ? source : "", find ? find : "", replacement ? replacement : "");
    // Null arguments count as empty texts, and the terminator is copied too.
    std::memcpy(destination, out.c_str(), out.size() + 1);
}

char* VqPeerModule::RotString(const char* text) {
    thread_local char buffer[kRotBufferSize];
    std::size_t n = 0;
    for (; text && text[n] != '\0' && n < kRotBufferSize - 1; ++n) {
        // Clearing bit 0x20 maps lower-case letters onto upper case, so "abz!" becomes "NOM!", and
        // a null text gives "". The next call on the same thread overwrites the buffer.
        const unsigned upper = static_cast<unsigned char>(text[n]) & ~0x20u;
        buffer[n] = upper >= 'A' && upper <= 'Z' ? static_cast<char>('A' + (upper - 'A' + 13) % 26) : text[n];
    }
    buffer[n] = '\0';
    return buffer;
}

void VqPeerModule::FormatDate(long time, char* out) {
    if (!out) return;
    out[0] = '\0';
    // A zero or negative time, or a failed conversion, leaves out empty.
    if (time <= 0) return;
    const std::time_t t = time;
    std::tm local{};
    if (platform::LocalTime(t, local)) std::strftime(out, kTimeTextSize, "%m.%d.%y", &local);
}

void VqPeerModule::FormatTime(long time, char* out) {
    if (!out) return;
    out[0] = '\0';
    // Unlike FormatDate, this formats a time of 0.
    const std::time_t t = time;
    std::tm local{};
    if (platform::LocalTime(t, local)) std::strftime(out, kTimeTextSize, "%Y-%m-%d %H:%M:%S", &local);
}

VqDevice* VqPeerModule::GetDevice() {
    // The device is created and loaded once, on the first call, and is also passed to
    // SetCurrentDevice.
    if (!m_pDevice) {
        m_pDevice = std::make_unique<VqDevice>();
        m_pDevice->LoadConfiguration();
        SetCurrentDevice(m_pDevice.get());
    }
    return m_pDevice.get();
}

VqDomain* VqPeerModule::GetDomain() {
    if (!m_pDomain) {
        m_pDomain = std::make_unique<VqDomain>();
        m_pDomain->Load();
    }
    return m_pDomain.get();
}

VqUser* VqPeerModule::GetUser() {
    if (!m_pUser) {
        m_pUser = std::make_unique<VqUser>();
        m_pUser->Load();
    }
    return m_pUser.get();
}
