#pragma once

#include <string>
#include <string_view>

#include "UserBook.h"

struct PageRequest;
struct BrokerAnswer;

// The broker's user-session pages: Login, Logout, Register and RegisterApp, answered from the
// user book. Query values arrive URL-encoded and are decoded here; detail values are given
// back with "%", "&", "=" and line ends encoded so that they never break the details line.
//
//   Login.jsp?username=&password=[&client=&appSID=]
//       200 username, fullname, login, domainip, userUID, userSID; 400 no user name;
//       401 unknown user or wrong password (the same answer, so names cannot be probed)
//   Logout.jsp?[userSID=&appSID=]              200
//   Register.jsp?username=&password=[&fullname=&email=&client=]
//       200 username, alias, fullname, email, loginstatus=1, userUID, userSID;
//       400 a name or password it cannot take; 409 a taken name
//   RegisterApp.jsp?username=&appname=         200; 400 no application name; 404 unknown user
class SessionPages {
public:
    // The address the broker gives its users as their domain's.
    static constexpr std::string_view kDomainIp = "127.0.0.1";

    UserBook& Users() { return m_users; }

    BrokerAnswer Login(const PageRequest& request);
    BrokerAnswer Logout(const PageRequest& request);
    BrokerAnswer Register(const PageRequest& request);
    BrokerAnswer RegisterApp(const PageRequest& request);

    // %XX sequences and "+" decoded; a "%" without two hex digits stays as it is.
    static std::string DecodeQueryValue(std::string_view text);
    static std::string EncodeDetailValue(std::string_view text);

private:
    UserBook m_users;
};
