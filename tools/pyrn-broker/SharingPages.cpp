/*
 * Answers the desktop-sharing pages on top of a ShareBook, a GrantBook and the user book, logging
 * each accepted event to sharing.log. A host's Start enters its desktop. HostRequest tells a
 * viewer how to reach it along the path SharingOptions picks for the desktop's name and, for a
 * known viewer, records a grant. The relay then calls RelayAuthorize, which admits a join only
 * against such a grant and a host only with the owner's password, while Join and Leave just move
 * counters.
 */
#include "SharingPages.h"

#include <charconv>
#include <string>

#include "BrokerRoutes.h"
#include "WipedString.h"

namespace {

constexpr std::string_view kRelayPortsKey = "proxymgrports";
constexpr std::string_view kReflectorService = "reflectorport";
constexpr int kMaxPort = 65535;
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// A missing port is 0: a host on the relay path need not listen.
bool ParsePort(std::string_view text, int& port) {
    port = 0;
    if (text.empty()) return true;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= kMaxPort;
}

// A sid as the relay passes it on: decimal digits only; 0 (no desktop has it) otherwise.
std::uint64_t ParseSid(std::string_view text) {
    // For "42" the sid is 42; "", "4x" and a value past 64 bits all give 0, which FindBySid never
    // matches because ShareBook never keeps a desktop under sid 0.
    std::uint64_t sid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), sid);
    return ec == std::errc() && end == text.data() + text.size() ? sid : 0;
}

}  // namespace

// m_book is built from m_options.maxDesktops, which works only because m_options is declared, and
// so initialized, before m_book.
SharingPages::SharingPages(const UserBook& users, SharingOptions options, const std::filesystem::path& dir,
                           GrantBook::Clock::duration grantWindow)
    : m_users(users),
      m_options(std::move(options)),
      m_book(m_options.maxDesktops),
      m_grants(grantWindow),
      m_log(dir / "sharing.log") {}

void SharingPages::AddRelay(BrokerAnswer& a, bool keyed) const {
    a.AddDetail("reflectorip", m_options.relayHost);
    // With relayKey "k1" and ports "7001,7002" this adds service=k1 and k1=7001,7002; without a
    // key, or when keyed is false, the ports go under proxymgrports.
    if (keyed && !m_options.relayKey.empty()) {
        // The service names the detail key that carries the ports.
        a.AddDetail("service", m_options.relayKey);
        a.AddDetail(m_options.relayKey, m_options.relayPorts);
    } else {
        a.AddDetail(kRelayPortsKey, m_options.relayPorts);
    }
}

void SharingPages::AddPath(BrokerAnswer& a, const ShareBook::Desktop& d) const {
    const SharePath path = m_options.PathFor(d.name);
    switch (path) {
        case SharePath::ListenLan:
        case SharePath::ListenGateway:
            a.AddDetail("directconnect", "1");
            // Both direct paths answer alike except landetect, which is 1 on the LAN path and 0
            // through the gateway.
            a.AddDetail("landetect", path == SharePath::ListenLan ? "1" : "0");
            a.AddDetail("hostip", d.hostAddress);
            a.AddDetail("hostgateway", m_options.gateway);
            a.AddDetail("hostport", std::to_string(d.hostPort));
            return;
        case SharePath::Reflector:
            a.AddDetail("directconnect", "0");
            a.AddDetail("service", kReflectorService);
            a.AddDetail("reflectorip", m_options.reflectorHost);
            a.AddDetail("reflectorport", std::to_string(m_options.reflectorPort));
            return;
        case SharePath::Relay:
            a.AddDetail("directconnect", "0");
            AddRelay(a, true);
            return;
    }
}

BrokerAnswer SharingPages::Counted(const ShareBook::Desktop& d) {
    BrokerAnswer a;
    a.AddDetail("shareddesktopsid", std::to_string(d.sid));
    a.AddDetail("joins", std::to_string(d.joins));
    a.AddDetail("leaves", std::to_string(d.leaves));
    return a;
}

BrokerAnswer SharingPages::Start(const PageRequest& request) {
    const auto user = m_users.FindBySid(request.Value("userSID"));
    if (!user) return BrokerAnswer::Status("401", "Unauthorized");
    std::string name = request.Value("shareddesktopname");
    // The name defaults to the user name before the length check, so a defaulted name (at most 64
    // characters) always passes it.
    if (name.empty()) name = user->name;
    int port = 0;
    if (name.size() > kMaxDesktopName || !ParsePort(request.Value("port"), port))
        return BrokerAnswer::Status("400", "Bad Request");
    // The host address comes from the connection's peer, not from the query.
    const auto d = m_book.Start(user->name, name, request.peerAddress, port);
    if (!d) return BrokerAnswer::Status("503", "Service Unavailable");
    m_log.Write("start", *d);

    BrokerAnswer a;
    a.AddDetail("shareddesktopsid", std::to_string(d->sid));
    a.AddDetail("shareddesktopname", d->name);
    const bool relay = m_options.PathFor(d->name) == SharePath::Relay;
    // firewall is n only on the relay path, where the relay's ports follow under proxymgrports
    // because AddRelay is told not to key them.
    a.AddDetail("firewall", relay ? "n" : "y");
    if (relay) AddRelay(a, false);
    return a;
}

BrokerAnswer SharingPages::HostRequest(const PageRequest& request) {
    const auto d = m_book.Find(request.Value("alias"));
    if (!d) return BrokerAnswer::Status("404", "Not Found");
    m_log.Write("hostrequest", *d);
    // The viewer the module asks for may now join this desktop through the relay, for a while.
    const std::string userSid = request.Value("userSID");
    // The answer goes out even when no grant is made; only a userSID naming a known user gets one.
    if (m_users.FindBySid(userSid)) m_grants.Grant(userSid, d->sid);
    BrokerAnswer a;
    a.AddDetail("shareddesktopsid", std::to_string(d->sid));
    a.AddDetail("shareddesktopname", d->name);
    AddPath(a, *d);
    return a;
}

BrokerAnswer SharingPages::Join(const PageRequest& request) {
    const auto d = m_book.Join(request.Value("alias"));
    if (!d) return BrokerAnswer::Status("404", "Not Found");
    m_log.Write("join", *d);
    return Counted(*d);
}

BrokerAnswer SharingPages::Leave(const PageRequest& request) {
    // Leave gets the sid text as sent, so a stale sid from an earlier Start by the same owner gets
    // 404.
    const auto d = m_book.Leave(request.Value("alias"), request.Value("shareddesktopsid"));
    if (!d) return BrokerAnswer::Status("404", "Not Found");
    m_log.Write("leave", *d);
    return Counted(*d);
}

bool SharingPages::Admits(std::string_view operation, std::uint64_t sid, std::string_view userSid,
                          std::string_view tok) {
    const auto d = m_book.FindBySid(sid);
    if (!d) return false;
    if (operation == "join") {
        // A join needs no password, only a grant that HostRequest made for this userSID and sid.
        if (!m_grants.Holds(userSid, sid)) return false;
        m_log.Write("relayjoin", *d);
        return true;
    }
    if (operation != "host") return false;
    const auto user = m_users.FindBySid(userSid);
    UserBook::Profile checked;
    // A host must be the desktop's owner by userSID and give that owner's password as tok; each
    // failure gives the same false.
    if (!user || user->name != d->owner || m_users.Check(user->name, tok, checked) != UserBook::CheckResult::Ok)
        return false;
    m_log.Write("relayhost", *d);
    return true;
}

BrokerAnswer SharingPages::RelayAuthorize(const PageRequest& request) {
    // One answer for every refusal, so that the relay's caller learns nothing of the reason.
    const auto type = request.head.Header("Content-Type");
    // starts_with lets a parameter follow the type, so "application/x-www-form-urlencoded;
    // charset=UTF-8" passes.
    if (request.head.method != "POST" || !type || !type->starts_with(kFormType))
        return BrokerAnswer::Status("403", "Forbidden");
    const WipedString tok(request.FormValue("tok"));
    const bool admitted = Admits(request.FormValue("operation"), ParseSid(request.FormValue("shareddesktopSID")),
                                 request.FormValue("userSID"), tok.Text());
    return admitted ? BrokerAnswer() : BrokerAnswer::Status("403", "Forbidden");
}

BrokerAnswer SharingPages::ProxyList(const PageRequest& /*request*/) const {
    std::string list;
    int count = 0;
    std::string_view ports = m_options.relayPorts;
    while (!ports.empty()) {
        const std::size_t comma = ports.find(',');
        const std::string_view port = ports.substr(0, comma);
        if (!port.empty()) {
            // Empty items are skipped, so ports "7001,,7002" on host r give "r:7001;r:7002" with a
            // count of 2; no relay gives 0 and an empty list.
            list.append(list.empty() ? "" : ";").append(m_options.relayHost).append(":").append(port);
            ++count;
        }
        ports.remove_prefix(comma == std::string_view::npos ? ports.size() : comma + 1);
    }
    BrokerAnswer a;
    a.AddDetail("numkxproxies", std::to_string(count));
    a.AddDetail("kxproxies", list);
    return a;
}
