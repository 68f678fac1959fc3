/*
 * Reads and writes values of one fixed section of one settings file, building a fresh profile
 * reader for the file on every call, and decrypts a sealed value with a loaded pass phrase. Every
 * typed getter goes through GetSetting, which fills a buffer of fixed size. String values are
 * logged at detail level unless their key is listed as secret. The single instance is created on
 * first request under a lock, and ReleaseInstance deletes it.
 */
#include "runtime/VqSettings.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/WipeMemory.h"
#include "sealkit/sealkit.h"
#include "platform/PassPhrase.h"
#include "platform/Profile.h"
#include "runtime/VqLog.h"

namespace {

constexpr const char* kSettingsFile = "./qix.ini";
constexpr std::string_view kSection = "Tembrix";
constexpr std::string_view kMissing = "0";
constexpr std::size_t kStringSize = 256;      // GetSettingString's buffer
constexpr std::size_t kIntScratchSize = 32;   // default text and value, 16 bytes each
constexpr std::size_t kIntValueSize = kIntScratchSize / 2;
constexpr std::size_t kCipherSize = 4096;     // DecryptSetting's buffers
constexpr int kDetailLevel = 4;
constexpr int kErrorLevel = 1;
// Values that must never reach the log, not even enciphered.
constexpr std::string_view kSecretKeys[] = {"DeviceKey"};

std::mutex g_instanceLock;
VqSettings* g_instance = nullptr;

// Folds ASCII case by setting bit 0x20 on both sides, so "devicekey" matches too; the result only
// decides whether the logged value is hidden.
bool IsSecretKey(std::string_view key) {
    return std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys), [key](std::string_view secret) {
        return key.size() == secret.size() &&
               std::equal(key.begin(), key.end(), secret.begin(), [](char a, char b) {
                   return (a | 0x20) == (b | 0x20);
               });
    });
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading decimal digits after optional blanks and a sign; no digits give 0, and a number
// past the int range stops at its limit.
int ToInt(const char* text) {
    std::string_view s(text);
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // The cap is INT_MAX+1 rather than INT_MAX so that "-2147483648" negates to exactly
        // INT_MIN; a positive value at the cap, as from "99999999999", is clamped back to INT_MAX
        // below.
        value = std::min(value * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

// A zeroed working buffer that is wiped again however the call ends.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t size) : m_bytes(size, '\0') {}
    ~WipedBuffer() { platform::WipeMemory(m_bytes.data(), m_bytes.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    char* data() { return m_bytes.data(); }
    std::span<char> span() { return m_bytes; }

private:
    std::vector<char> m_bytes;
};

}  // namespace

VqSettings* VqSettings::GetInstance() {
    std::lock_guard lock(g_instanceLock);
    if (!g_instance) g_instance = new VqSettings();
    return g_instance;
}

void VqSettings::ReleaseInstance() {
    std::lock_guard lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

int VqSettings::GetSetting(std::string_view key, std::string_view def, std::span<char> out) {
    return static_cast<int>(platform::Profile(kSettingsFile).ReadString(kSection, key, def, out));
}

std::optional<std::string> VqSettings::GetSettingString(std::string_view key) {
    std::array<char, kStringSize> buffer{};
    // A missing key yields the string "0", not an empty result; the buffer stays terminated
    // because GetSetting copies at most 255 characters into it.
    GetSetting(key, kMissing, buffer);
    const std::string_view value(buffer.data());
    VqLog::GetInstance()->Log("GetSetting, Value = ", IsSecretKey(key) ? "(hidden)" : buffer.data(), kDetailLevel);
    if (value.empty() || value == " ") return std::nullopt;
    return std::string(value);
}

int VqSettings::GetSettingInt(std::string_view key, int def) {
    // Both texts share one 32-byte scratch array: the first 16 bytes hold def in decimal and the
    // last 16 receive the stored value, so at most 15 characters are parsed. to_chars gets 15
    // bytes, ample for "-2147483648"; if it fails, the default text is empty and a missing key
    // then parses to 0.
    std::array<char, kIntScratchSize> scratch{};
    const std::span<char> defText(scratch.data(), kIntValueSize);
    const std::span<char> value(scratch.data() + kIntValueSize, kIntValueSize);
    const auto [end, ec] = std::to_chars(defText.data(), defText.data() + defText.size() - 1, def);
    const std::string_view defView(defText.data(), ec == std::errc() ? end - defText.data() : 0);
    GetSetting(key, defView, value);
    return ToInt(value.data());
}

int VqSettings::GetSettingBuf(std::string_view key, std::span<char> out) {
    return GetSetting(key, kMissing, out);
}

int VqSettings::WriteSetting(std::string_view key, std::string_view value) {
    // A failed write is not reported, as callers have no way to act on it.
    platform::Profile(kSettingsFile).WriteString(kSection, key, value);
    return 0;
}

int VqSettings::GetUseHttp() {
    std::array<char, kIntValueSize> value{};
    GetSetting("usehttp", kMissing, value);
    return ToInt(value.data());
}

void VqSettings::DecryptSetting(std::string_view key, std::span<char> out) {
    try {
        // Both 4096-byte buffers start zeroed and are wiped on every exit, including the
        // exceptions caught below, so neither the sealed text nor the decrypted text stays in
        // memory.
        WipedBuffer result(kCipherSize);
        WipedBuffer sealed(kCipherSize);
        GetSetting(key, kMissing, sealed.span());

        const platform::PassPhrase pass = platform::PassPhrase::Load(kSealkitPassPhraseLength);
        const char* plain = nullptr;
        if (pass.Ok()) {
            plain = DecryptString(sealed.data(), result.data(), pass.Text());
        } else {
            VqLog::GetInstance()->Log("DecryptSetting: no pass phrase is set", pass.Problem().c_str(), kErrorLevel);
        }
        // Without a pass phrase, or when DecryptString yields null, out receives an empty string;
        // otherwise the plaintext is cut to out.size()-1 characters, e.g. 40 characters into a
        // 16-byte out give 15 and a terminator.
        if (!out.empty()) {
            const std::size_t n = plain ? std::min(::strnlen(plain, kCipherSize - 1), out.size() - 1) : 0;
            std::copy_n(plain ? plain : "", n, out.begin());
            out[n] = '\0';
        }
    } catch (const std::exception& e) {
        VqLog::GetInstance()->Log("error decrypting Setting!  Reason: ", e.what(), kErrorLevel);
    }
}
