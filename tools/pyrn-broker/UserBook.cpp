/*
 * Keeps the broker's users in a name-keyed map under one lock, each with a random salt, a SHA-256
 * digest of salt then password, a profile and a set of application names. AddFromEntry and
 * AddFromFile parse text into calls to Add, Check recomputes the digest to verify a password, and
 * the lookups hand back copies of the profile. Each added user takes the next number for both its
 * uid and its sid.
 */
#include "UserBook.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr char kUidPrefix[] = "UID-";
constexpr char kSidPrefix[] = "SID-";
constexpr int kIdDigits = 6;

// Pads to at least kIdDigits: 42 gives "UID-000042", while 1234567 keeps all seven digits.
std::string Numbered(const char* prefix, std::uint64_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<std::size_t>(kIdDigits)) digits.insert(0, kIdDigits - digits.size(), '0');
    return prefix + digits;
}

// Strips trailing CR, blanks and tabs and leading blanks and tabs, so a file with CRLF line ends
// reads the same.
std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

bool UserBook::IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '@';
        if (!ok) return false;
    }
    return true;
}

std::string UserBook::Digest(std::string_view salt, std::string_view password) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Any failing step, a failed allocation included, yields an empty string, which Add takes as
    // Invalid; the context is freed on every path.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                    EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out.data(), &length) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? std::string(reinterpret_cast<const char*>(out.data()), length) : std::string();
}

UserBook::AddResult UserBook::Add(std::string_view name, std::string_view password, std::string_view fullName,
                                  std::string_view email) {
    if (!IsValidName(name) || password.empty()) return AddResult::Invalid;
    // Salt and digest are made before the lock is taken, so hashing never holds up other threads;
    // for a taken name that work is dropped.
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return AddResult::Invalid;
    Entry e;
    e.salt.assign(reinterpret_cast<const char*>(salt.data()), salt.size());
    e.digest = Digest(e.salt, password);
    if (e.digest.empty()) return AddResult::Invalid;
    e.profile.name = std::string(name);
    e.profile.fullName = std::string(fullName.empty() ? name : fullName);
    e.profile.email = std::string(email);

    std::lock_guard lock(m_lock);
    if (m_users.contains(name)) return AddResult::Taken;
    // The number advances only for an added user and serves both ids: the third user added gets
    // UID-000003 and SID-000003.
    const std::uint64_t n = m_nextNumber++;
    e.profile.uid = Numbered(kUidPrefix, n);
    e.profile.sid = Numbered(kSidPrefix, n);
    m_users.emplace(std::string(name), std::move(e));
    return AddResult::Added;
}

bool UserBook::AddFromEntry(std::string_view entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = entry.substr(0, colon);
    std::string_view rest = entry.substr(colon + 1);
    const std::size_t second = rest.find(':');
    const std::string_view password = rest.substr(0, second);
    // For "bob:pw:Bob Smith" the password is "pw" and the full name "Bob Smith"; "bob:pw" gives an
    // empty full name that Add turns into "bob". A password cannot hold a colon, a full name can,
    // and a taken name also returns false.
    const std::string_view fullName = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    return Add(name, password, fullName) == AddResult::Added;
}

bool UserBook::AddFromFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // number counts every line, skipped ones too, so it matches the line's place in the file.
        ++number;
        const std::string_view text = TrimLine(line);
        if (text.empty() || text.front() == '#') continue;
        if (!AddFromEntry(text)) {
            // The line itself holds a password: only its number is told.
            error = path + ": line " + std::to_string(number) + " is not a new name:password[:Full Name]";
            return false;
        }
    }
    return true;
}

UserBook::CheckResult UserBook::Check(std::string_view name, std::string_view password, Profile& profile) const {
    std::lock_guard lock(m_lock);
    const auto it = m_users.find(name);
    if (it == m_users.end()) return CheckResult::Unknown;
    const std::string digest = Digest(it->second.salt, password);
    // Sizes are compared first, then CRYPTO_memcmp compares in constant time, so timing does not
    // show how much of the digest matched.
    if (digest.size() != it->second.digest.size() ||
        CRYPTO_memcmp(digest.data(), it->second.digest.data(), digest.size()) != 0)
        return CheckResult::WrongPassword;
    profile = it->second.profile;
    return CheckResult::Ok;
}

std::optional<UserBook::Profile> UserBook::Find(std::string_view name) const {
    std::lock_guard lock(m_lock);
    const auto it = m_users.find(name);
    if (it == m_users.end()) return std::nullopt;
    return it->second.profile;
}

std::optional<UserBook::Profile> UserBook::FindBySid(std::string_view sid) const {
    std::lock_guard lock(m_lock);
    // A linear scan over all users, since sids are not indexed.
    for (const auto& [name, entry] : m_users)
        if (entry.profile.sid == sid) return entry.profile;
    return std::nullopt;
}

bool UserBook::AddApplication(std::string_view name, std::string_view application) {
    std::lock_guard lock(m_lock);
    const auto it = m_users.find(name);
    if (it == m_users.end()) return false;
    // A repeated application changes nothing in the set yet still returns true.
    it->second.applications.emplace(application);
    return true;
}
