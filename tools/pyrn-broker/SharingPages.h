#pragma once

#include <filesystem>

#include "GrantBook.h"
#include "ShareBook.h"
#include "ShareLog.h"
#include "SharePaths.h"
#include "UserBook.h"

struct PageRequest;
struct BrokerAnswer;

// The desktop-sharing pages, over the book of shared desktops. Query values are decoded,
// detail values encoded, as on the session pages.
//
//   SharedDesktopStart.jsp?userSID=&shareddesktopname=&port=[&deviceSID=&domainSID=&...]
//       200 shareddesktopsid, shareddesktopname, firewall (n: relay, y: otherwise) and on
//       the relay path reflectorip, proxymgrports; 400 bad port or over-long name;
//       401 unknown user; 503 too many shared desktops
//   SharedDesktopHostRequest.jsp?alias=[&userSID=]   200 shareddesktopsid, shareddesktopname
//       and how to reach the host on the desktop's path; a known userSID is granted the
//       desktop's relay join for GrantBook::kWindow; 404 the alias shares nothing
//   SharedDesktopJoin.jsp?alias=                200 shareddesktopsid, joins, leaves; 404
//   SharedDesktopLeave.jsp?alias=&shareddesktopsid=   the same; 404 also for another sid
//   RelayAuthorize.jsp, POST form operation=&shareddesktopSID=&userSID=[&tok=], asked by
//       the relay: 200 admits host (userSID started that desktop and tok is its password)
//       or join (userSID holds a fresh grant of that sid); 403 for anything else, GET and a
//       body over kMaxFormBody too
class SharingPages {
public:
    // Longer desktop names are refused.
    static constexpr std::size_t kMaxDesktopName = 256;

    SharingPages(const UserBook& users, SharingOptions options, const std::filesystem::path& dir,
                 GrantBook::Clock::duration grantWindow = GrantBook::kWindow);

    BrokerAnswer Start(const PageRequest& request);
    BrokerAnswer HostRequest(const PageRequest& request);
    BrokerAnswer Join(const PageRequest& request);
    BrokerAnswer Leave(const PageRequest& request);
    BrokerAnswer RelayAuthorize(const PageRequest& request);
    // The relays of --relay as numkxproxies and kxproxies ("host:port;host:port"); none without it.
    BrokerAnswer ProxyList(const PageRequest& request) const;

private:
    void AddRelay(BrokerAnswer& answer, bool keyed) const;
    void AddPath(BrokerAnswer& answer, const ShareBook::Desktop& desktop) const;
    static BrokerAnswer Counted(const ShareBook::Desktop& desktop);
    // Whether the relay may take this host or join line (form values decoded).
    bool Admits(std::string_view operation, std::uint64_t sid, std::string_view userSid, std::string_view tok);

    const UserBook& m_users;
    SharingOptions m_options;
    ShareBook m_book;
    GrantBook m_grants;
    ShareLog m_log;
};
