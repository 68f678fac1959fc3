/*
 * Parses the sharing options of the command line into SharingOptions and checks them. Set takes
 * one option at a time, validates its value with the helpers here and writes the field only when
 * the value passes. Check runs once all options are in and refuses a reflector or relay path that
 * the default or some desktop uses without its server. PathFor is what the pages consult per
 * desktop name, falling back to the default path.
 */
#include "SharePaths.h"

#include <array>
#include <charconv>
#include <utility>

namespace {

struct PathName {
    std::string_view name;
    SharePath path;
};

// Maps each command-line spelling to its path; kPathChoices lists the same names for error
// messages, so the two must stay in step.
constexpr std::array kPathNames{
    PathName{"listen-lan", SharePath::ListenLan},
    PathName{"listen-gateway", SharePath::ListenGateway},
    PathName{"reflector", SharePath::Reflector},
    PathName{"relay", SharePath::Relay},
};
constexpr std::string_view kPathChoices = "listen-lan|listen-gateway|reflector|relay";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxRelayPorts = 16;
constexpr std::size_t kMaxKeyLength = 32;

bool ParsePath(std::string_view text, SharePath& path) {
    for (const PathName& p : kPathNames) {
        if (p.name != text) continue;
        path = p.path;
        return true;
    }
    return false;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Names and dotted addresses only: the host goes back to clients inside the details line.
bool IsHost(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostLength) return false;
    for (char c : text)
        if (!IsAlnum(c) && c != '.' && c != '-') return false;
    return true;
}

// The key becomes a detail key, so it holds no "=", "&" or blank.
bool IsKey(std::string_view text) {
    if (text.empty() || text.size() > kMaxKeyLength) return false;
    for (char c : text)
        if (!IsAlnum(c) && c != '_' && c != '-') return false;
    return true;
}

// The whole text must be digits within low..high: from_chars stops at the first non-digit and the
// end check then rejects "12a", a sign or a blank, while overflow sets ec.
bool ParseNumber(std::string_view text, std::size_t low, std::size_t high, std::size_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

constexpr std::size_t kMaxPort = 65535;

bool ParsePort(std::string_view text, std::size_t& port) { return ParseNumber(text, 1, kMaxPort, port); }

// Counts as it parses and refuses a seventeenth port; an empty item fails ParsePort, so
// "7001,,7002" and a trailing comma are refused while "7001,7002" passes with count 2.
bool IsPortList(std::string_view text) {
    std::size_t count = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        std::size_t port = 0;
        if (!ParsePort(text.substr(0, comma), port) || ++count > kMaxRelayPorts) return false;
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// "HOST:REST" with a valid host; false otherwise.
bool SplitHost(std::string_view text, std::string& host, std::string_view& rest) {
    // Splits at the first colon: "relay.lan:7001,7002" gives host "relay.lan" and rest
    // "7001,7002", which the caller checks.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !IsHost(text.substr(0, colon))) return false;
    host = std::string(text.substr(0, colon));
    rest = text.substr(colon + 1);
    return true;
}

// A path is in use when it is the default or is named for any desktop by --share-path-for.
bool Uses(const SharingOptions& o, SharePath path) {
    if (o.defaultPath == path) return true;
    for (const auto& [name, p] : o.pathByName)
        if (p == path) return true;
    return false;
}

}  // namespace

bool SharingOptions::Knows(std::string_view option) {
    for (std::string_view o : {"--share-path", "--share-path-for", "--gateway", "--reflector", "--relay", "--relay-key",
                               "--share-limit"})
        if (o == option) return true;
    return false;
}

bool SharingOptions::Set(std::string_view option, std::string_view value, std::string& error) {
    bool ok = false;
    std::string want;
    if (option == "--share-path") {
        ok = ParsePath(value, defaultPath);
        want = kPathChoices;
    } else if (option == "--share-path-for") {
        // Split at the last "=": a desktop name may hold one, a path name never does.
        const std::size_t eq = value.rfind('=');
        SharePath path{};
        // eq > 0 refuses an empty desktop name, so "=relay" fails, while "my=desk=relay" maps
        // "my=desk" to relay; a later entry for the same name overwrites the earlier one.
        ok = eq != std::string_view::npos && eq > 0 && ParsePath(value.substr(eq + 1), path);
        if (ok) pathByName[std::string(value.substr(0, eq))] = path;
        want = "NAME=" + std::string(kPathChoices);
    } else if (option == "--gateway") {
        ok = IsHost(value);
        if (ok) gateway = std::string(value);
        want = "an address";
    } else if (option == "--reflector") {
        std::string host;
        std::string_view portText;
        std::size_t port = 0;
        // Both parts must pass before either field is written, so a bad value leaves an earlier
        // accepted --reflector in place.
        ok = SplitHost(value, host, portText) && ParsePort(portText, port);
        if (ok) {
            reflectorHost = std::move(host);
            reflectorPort = static_cast<int>(port);
        }
        want = "HOST:PORT";
    } else if (option == "--relay") {
        std::string host;
        std::string_view ports;
        ok = SplitHost(value, host, ports) && IsPortList(ports);
        if (ok) {
            relayHost = std::move(host);
            relayPorts = std::string(ports);
        }
        want = "HOST:PORT[,PORT...]";
    } else if (option == "--relay-key") {
        ok = IsKey(value);
        if (ok) relayKey = std::string(value);
        want = "letters, digits, _ and -";
    } else if (option == "--share-limit") {
        std::size_t limit = 0;
        // ShareBook is built with this value, so a run can never be limited to fewer than one
        // desktop.
        ok = ParseNumber(value, 1, kMaxDesktops, limit);
        if (ok) maxDesktops = limit;
        want = "1 to " + std::to_string(kMaxDesktops);
    }
    // An option not handled above leaves ok false and want empty; the rejected value is echoed in
    // the message.
    if (!ok) error = "bad " + std::string(option) + " " + std::string(value) + " (want " + want + ")";
    return ok;
}

bool SharingOptions::Check(std::string& error) const {
    // Set only stores ports from 1 up, so a reflectorPort of 0 still means no --reflector was
    // accepted.
    if (Uses(*this, SharePath::Reflector) && reflectorPort == 0) {
        error = "the reflector path needs --reflector HOST:PORT";
        return false;
    }
    if (Uses(*this, SharePath::Relay) && relayPorts.empty()) {
        error = "the relay path needs --relay HOST:PORT[,PORT...]";
        return false;
    }
    return true;
}

// The map's transparent comparator lets the string_view be looked up without building a string.
SharePath SharingOptions::PathFor(std::string_view desktopName) const {
    const auto it = pathByName.find(desktopName);
    return it == pathByName.end() ? defaultPath : it->second;
}
