/*
 * Decides whether a host bypasses the proxy according to a no-proxy list whose entries are
 * separated by commas, spaces or tabs. A host that parses as an IPv4 or IPv6 address is compared
 * with entries taken as addresses, optionally with a /bits prefix. Any other host is compared by
 * name, matching the entry itself or any subdomain of it, ignoring case, ports and one leading or
 * trailing dot. A list of just "*" matches every nonempty host.
 */
#include "runtime/net/NoProxy.h"

#include "platform/Sockets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kIpv4Bytes = 4;
constexpr std::size_t kIpv6Bytes = 16;
constexpr unsigned kBitsPerByte = 8;
// inet_pton's longest IPv6 text; longer entries are no address.
constexpr std::size_t kMaxAddressText = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Lowering covers ASCII only and does not depend on the C locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Holds raw bytes from inet_pton; size is 4 or 16 and says how many of the bytes are meaningful.
struct Address {
    int family = 0;
    std::array<std::uint8_t, kIpv6Bytes> bytes{};
    std::size_t size = 0;
};

std::optional<Address> ParseAddress(std::string_view text) {
    if (text.empty() || text.size() >= kMaxAddressText) return std::nullopt;
    // The copy supplies the terminator inet_pton needs, since a string_view carries none.
    const std::string z(text);
    Address a;
    if (::inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        a.size = kIpv4Bytes;
        return a;
    }
    if (::inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        a.size = kIpv6Bytes;
        return a;
    }
    return std::nullopt;
}

// "[v6]", "[v6]:port" -> v6; "name:port", "v4:port" -> name, v4; a bare v6 keeps its colons.
std::string_view WithoutPort(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        const auto close = entry.find(']');
        // An unclosed bracket yields an empty view, which neither address nor name matching
        // accepts.
        return close == std::string_view::npos ? std::string_view() : entry.substr(1, close - 1);
    }
    const auto colon = entry.find(':');
    // Exactly one colon is taken as a port; two or more mean a bare IPv6 address, which is left
    // whole.
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        return entry.substr(0, colon);
    return entry;
}

bool SameNetwork(const Address& host, const Address& net, unsigned bits) {
    // Mismatched families never match, and neither does a prefix wider than the address, such as
    // /33 on IPv4.
    if (host.family != net.family || bits > host.size * kBitsPerByte) return false;
    std::size_t i = 0;
    for (; bits >= kBitsPerByte; bits -= kBitsPerByte, ++i)
        if (host.bytes[i] != net.bytes[i]) return false;
    if (bits == 0) return true;
    // Leftover bits compare under a high-bit mask; with /20, two bytes compare whole, then bits is
    // 4 and the third byte uses mask 0xF0.
    const auto mask = static_cast<std::uint8_t>(0xFF << (kBitsPerByte - bits));
    return (host.bytes[i] & mask) == (net.bytes[i] & mask);
}

bool AddressEntryMatches(const Address& host, std::string_view entry) {
    std::string_view text = entry;
    std::optional<unsigned> bits;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        // "/bits" belongs to the address; a port can only follow a bracketed IPv6 address.
        text = entry.substr(0, slash);
        const std::string_view digits = entry.substr(slash + 1);
        // At most three digits keep stoi in range; a value wider than the address is rejected
        // later by SameNetwork.
        if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return false;
        bits = static_cast<unsigned>(std::stoi(std::string(digits)));
    }
    if (text.empty()) return false;
    // With a prefix, only bracketed text loses a port, so "::1/128" keeps its colons while
    // "[::1]/64" becomes "::1".
    if (!bits || text.front() == '[') text = WithoutPort(text);
    const std::optional<Address> net = ParseAddress(text);
    // Without a prefix the full address width is used, so only the exact address matches.
    return net && SameNetwork(host, *net, bits.value_or(static_cast<unsigned>(net->size * kBitsPerByte)));
}

bool NameEntryMatches(std::string_view host, std::string_view entry) {
    entry = WithoutPort(entry);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) return false;
    if (EqualNoCase(host, entry)) return true;
    // A suffix match needs a dot right before it, so entry "b.lan" matches "a.b.lan" but not
    // "ab.lan".
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           EqualNoCase(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool NoProxyMatches(std::string_view list, std::string_view host) {
    list = Trim(list);
    host = Trim(host);
    if (list.empty() || host.empty()) return false;
    if (list == "*") return true;
    // A bracketed host loses its brackets so "[::1]" parses as an address.
    if (host.front() == '[' && host.back() == ']' && host.size() > 2) host = host.substr(1, host.size() - 2);
    const std::optional<Address> address = ParseAddress(host);
    // Only a name drops its trailing dot, so "host." compares as "host".
    if (!address && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return false;

    std::size_t pos = 0;
    while (pos < list.size()) {
        // Runs of separators produce empty entries, which the loop skips.
        const std::size_t end = list.find_first_of(", \t", pos);
        const std::string_view entry = list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        // An address host is checked only against address entries, and any other host goes through
        // the name comparison.
        if (address ? AddressEntryMatches(*address, entry) : NameEntryMatches(host, entry)) return true;
    }
    return false;
}
