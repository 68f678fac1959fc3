#pragma once

#include <filesystem>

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
//   SharedDesktopHostRequest.jsp?alias=         200 shareddesktopsid, shareddesktopname and
//       how to reach the host on the desktop's path; 404 the alias shares nothing
//   SharedDesktopJoin.jsp?alias=                200 shareddesktopsid, joins, leaves; 404
//   SharedDesktopLeave.jsp?alias=&shareddesktopsid=   the same; 404 also for another sid
class SharingPages {
public:
    // Longer desktop names are refused.
    static constexpr std::size_t kMaxDesktopName = 256;

    SharingPages(const UserBook& users, SharingOptions options, const std::filesystem::path& dir);

    BrokerAnswer Start(const PageRequest& request);
    BrokerAnswer HostRequest(const PageRequest& request);
    BrokerAnswer Join(const PageRequest& request);
    BrokerAnswer Leave(const PageRequest& request);
    // The relays of --relay as numkxproxies and kxproxies ("host:port;host:port"); none without it.
    BrokerAnswer ProxyList(const PageRequest& request) const;

private:
    void AddRelay(BrokerAnswer& answer, bool keyed) const;
    void AddPath(BrokerAnswer& answer, const ShareBook::Desktop& desktop) const;
    static BrokerAnswer Counted(const ShareBook::Desktop& desktop);

    const UserBook& m_users;
    SharingOptions m_options;
    ShareBook m_book;
    ShareLog m_log;
};
