/*
 * Seals short text values with AES-256-GCM under a key derived from a pass phrase, and hashes
 * files with SHA-256, behind the C functions at the end. EncryptString bounds the input and calls
 * Seal. Seal draws a fresh salt and IV, derives the key with PBKDF2-HMAC-SHA256, enciphers with a
 * fixed associated-data label and base64-encodes the result. DecryptString hands the text to Open,
 * which reverses each step and accepts the value only when the GCM tag checks. Key material and
 * deciphered text sit in SecretBytes, and DigestFile streams a file through Sha256Hex.
 */
#include "sealkit/sealkit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"

namespace {

// Text form: kPrefix + base64(salt | iv | ciphertext | tag).
constexpr std::string_view kPrefix = "sk1:";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// 44 bytes added to each value: 16 salt, 12 IV, 16 tag.
constexpr std::size_t kOverhead = kSaltBytes + kIvBytes + kTagBytes;
// Keeps one key derivation at a few milliseconds: slow for guessing, quick for a device load.
constexpr int kPbkdf2Iterations = 10000;
constexpr std::size_t kPlainMaxChars = kSealkitPlainMax - 1;
// Longest valid text: base64 of 44 + 4095 bytes is ceil(4139 / 3) * 4 = 5520 characters, plus the
// 4-character prefix, 5524.
constexpr std::size_t kMaxEnciphered = kPrefix.size() + (kOverhead + kPlainMaxChars + 2) / 3 * 4;
// Binds the ciphertext to this format version.
constexpr std::string_view kAad = "sealkit-v1";
constexpr std::size_t kDigestChunk = 64 * 1024;
// Two hex digits for each of SHA-256's 32 digest bytes.
constexpr std::size_t kDigestHexChars = 64;
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;

// Bytes that may hold key material or plain text: wiped however the call ends.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size) : m_bytes(size) {}
    // OPENSSL_cleanse overwrites the bytes in a way the compiler does not drop; with copy and move
    // unavailable, the bytes live only in this buffer.
    ~SecretBytes() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};


int ToInt(std::size_t n) { return static_cast<int>(n); }

// Fills all of key with PBKDF2-HMAC-SHA256 over the pass phrase and salt; false when OpenSSL
// reports failure.
bool DeriveKey(const char* passPhrase, std::span<const unsigned char> salt, SecretBytes& key) {
    return PKCS5_PBKDF2_HMAC(passPhrase, ToInt(std::strlen(passPhrase)), salt.data(), ToInt(salt.size()),
                             kPbkdf2Iterations, EVP_sha256(), ToInt(key.size()), key.data()) == 1;
}

// Emits n + 1 alphabet characters for each group of n input bytes and pads to four with '='. One
// byte gives two characters and "==", two bytes give three and "=".
std::string Base64Encode(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k) {
            text.push_back(k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return text;
}

// Strict: whole groups of four, padding only at the end, no other characters.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text) {
    // Empty text is refused, so a decoded blob always has at least one byte.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is taken only in the last group's third and fourth places. Any alphabet
            // character after a '=', as in "AB=C", is refused.
            if (c == '=' && last && k >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const std::size_t digit = kBase64Alphabet.find(c);
            if (digit == std::string_view::npos || padding > 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        // Bits that padding drops must be zero, so each value has exactly one text form.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // A group yields three bytes, two after one '=', one after two.
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

std::optional<std::string> Seal(std::string_view plain, const char* passPhrase) {
    // One buffer holds salt, IV, ciphertext and tag in their text order, so it encodes in one
    // pass.
    std::vector<unsigned char> blob(kOverhead + plain.size());
    const std::span<unsigned char> salt(blob.data(), kSaltBytes);
    const std::span<unsigned char> iv(blob.data() + kSaltBytes, kIvBytes);
    unsigned char* cipher = blob.data() + kSaltBytes + kIvBytes;
    unsigned char* tag = cipher + plain.size();
    // Salt and IV are adjacent, so one call draws both. A fresh salt gives a fresh key for every
    // seal, even of the same value under the same pass phrase.
    if (RAND_bytes(blob.data(), ToInt(kSaltBytes + kIvBytes)) != 1) return std::nullopt;

    SecretBytes key(kKeyBytes);
    if (!DeriveKey(passPhrase, salt, key)) return std::nullopt;
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The AAD update has a null output. GCM is a stream mode, so the ciphertext has the plain
    // text's length and the final call adds no bytes, which leaves the tag's slot right after it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kIvBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                          ToInt(kAad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          ToInt(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, ToInt(kTagBytes), tag) != 1) {
        return std::nullopt;
    }
    return std::string(kPrefix) + Base64Encode(blob);
}

// The plain text in plain (kSealkitPlainMax bytes, terminated), or false.
bool Open(std::string_view text, const char* passPhrase, SecretBytes& plain) {
    // The length check bounds the decoding work before any base64 is read.
    if (text.size() > kMaxEnciphered || text.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::optional<std::vector<unsigned char>> blob = Base64Decode(text.substr(kPrefix.size()));
    // A blob of exactly 44 bytes is an empty value. More than 4095 plain bytes would not fit in
    // plain with its terminator.
    if (!blob || blob->size() < kOverhead || blob->size() - kOverhead > kPlainMaxChars) return false;
    const std::size_t cipherLen = blob->size() - kOverhead;
    const std::span<const unsigned char> salt(blob->data(), kSaltBytes);
    const unsigned char* iv = blob->data() + kSaltBytes;
    const unsigned char* cipher = iv + kIvBytes;
    std::array<unsigned char, kTagBytes> tag{};
    // Copied to a writable array because the set-tag control takes a non-const pointer.
    std::memcpy(tag.data(), cipher + cipherLen, kTagBytes);

    SecretBytes key(kKeyBytes);
    if (!DeriveKey(passPhrase, salt, key)) return false;
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // EVP_DecryptFinal_ex fails when the tag does not match the salt, IV, label and ciphertext, as
    // with another pass phrase or altered text. plain may already hold unverified bytes then, and
    // SecretBytes wipes them.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kIvBytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                          ToInt(kAad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, ToInt(cipherLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, ToInt(kTagBytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &finalLen) != 1) {
        return false;
    }
    // Needs plain to hold cipherLen + 1 bytes, which kSealkitPlainMax always does after the check
    // above.
    plain.data()[cipherLen] = '\0';
    return true;
}

std::optional<std::string> Sha256Hex(const char* path) {
    std::optional<platform::RegularFile> file = platform::RegularFile::Open(path);
    if (!file) return std::nullopt;
    const DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(kDigestChunk);
    for (;;) {
        const long n = file->Read(std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
        // A read error discards the partial digest; 0 marks the end of the file.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLen = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestLen) != 1) return std::nullopt;
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string hex;
    hex.reserve(kDigestHexChars);
    // High nibble first, lowercase: a byte 0xA3 becomes "a3".
    for (unsigned int i = 0; i < digestLen; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

extern "C" {

char* DecryptString(const char* enciphered, char* out, const char* passPhrase) {
    // An empty pass phrase is refused outright.
    if (!enciphered || !out || !passPhrase || !*passPhrase) return nullptr;
    try {
        SecretBytes plain(kSealkitPlainMax);
        // strnlen stops one past the maximum, so an overlong text is measured as too long and
        // refused without being read to its end.
        if (!Open(std::string_view(enciphered, ::strnlen(enciphered, kMaxEnciphered + 1)), passPhrase, plain))
            return nullptr;
        // Copies up to and including the first NUL, at most 4096 bytes; out must have room for
        // kSealkitPlainMax.
        std::memcpy(out, plain.data(), ::strnlen(reinterpret_cast<const char*>(plain.data()), kPlainMaxChars) + 1);
        return out;
    } catch (...) {
        return nullptr;
    }
}

int EncryptString(const char* plain, char* out, int outSize, const char* passPhrase) {
    if (!plain || !out || outSize <= 0 || !passPhrase || !*passPhrase) return -1;
    try {
        // Measures at most one character past the limit, so a text of 4096 or more characters is
        // refused without a further scan.
        const std::size_t plainLen = ::strnlen(plain, kPlainMaxChars + 1);
        if (plainLen > kPlainMaxChars) return -1;
        const std::optional<std::string> text = Seal(std::string_view(plain, plainLen), passPhrase);
        // The text must leave a byte for its terminator: a 5524-character value needs an outSize
        // of at least 5525. The returned length excludes the terminator.
        if (!text || text->size() >= static_cast<std::size_t>(outSize)) return -1;
        std::memcpy(out, text->c_str(), text->size() + 1);
        return ToInt(text->size());
    } catch (...) {
        return -1;
    }
}

int DigestFile(const char* path, char* out, int length) {
    if (!out || length <= 0) return -1;
    // Cleared first, so a failure with a usable out leaves an empty string.
    out[0] = '\0';
    if (!path) return -1;
    try {
        const std::optional<std::string> hex = Sha256Hex(path);
        if (!hex) return -1;
        // Cuts to length - 1 characters: 65 gives all 64 digits, 10 gives the first nine.
        const std::size_t n = std::min(hex->size(), static_cast<std::size_t>(length) - 1);
        std::memcpy(out, hex->data(), n);
        out[n] = '\0';
        return 0;
    } catch (...) {
        return -1;
    }
}
}
