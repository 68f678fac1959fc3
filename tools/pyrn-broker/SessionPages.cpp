/*
 * Answers the session pages. Each handler reads query parameters through PageRequest::Param,
 * percent-decodes them, consults m_users and builds a BrokerAnswer. Its details field is an
 * '&'-joined key=value list whose values are escaped by EncodeDetailValue. Failures set only a
 * status code and message and leave details empty.
 */
#include "SessionPages.h"

#include "BrokerRoutes.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Value(const PageRequest& request, std::string_view name) {
    const auto raw = request.Param(name);
    // An absent parameter and an empty one both become an empty string.
    return raw ? SessionPages::DecodeQueryValue(*raw) : std::string();
}

BrokerAnswer Status(const char* code, const char* message) {
    BrokerAnswer a;
    a.statusCode = code;
    a.message = message;
    return a;
}

// The first detail gets no leading '&'.
void AddDetail(BrokerAnswer& a, std::string_view key, std::string_view value) {
    if (!a.details.empty()) a.details += '&';
    a.details.append(key).append("=").append(SessionPages::EncodeDetailValue(value));
}

void AddIdentity(BrokerAnswer& a, const UserBook::Profile& p) {
    AddDetail(a, "userUID", p.uid);
    AddDetail(a, "userSID", p.sid);
}

}  // namespace

std::string SessionPages::DecodeQueryValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // '+' decodes to a space, as in form-encoded queries.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "%41" yields 'A'; a truncated or non-hex escape such as "%4" or "%zz" is copied
            // literally, and "%00" yields a NUL byte.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string SessionPages::EncodeDetailValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // '%', '&', '=' and control bytes are escaped so a value cannot break the details list:
        // "a&b" becomes "a%26b". Bytes from 0x80 up pass unchanged.
        if (c == '%' || c == '&' || c == '=' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

BrokerAnswer SessionPages::Login(const PageRequest& request) {
    const std::string name = Value(request, "username");
    // An empty username is refused with 400 before any password check.
    if (name.empty()) return Status("400", "Bad Request");
    UserBook::Profile p;
    // Every result other than Ok maps to 401.
    if (m_users.Check(name, Value(request, "password"), p) != UserBook::CheckResult::Ok)
        return Status("401", "Unauthorized");
    BrokerAnswer a;
    AddDetail(a, "username", p.name);
    AddDetail(a, "fullname", p.fullName);
    AddDetail(a, "login", p.name);
    AddDetail(a, "domainip", kDomainIp);
    AddIdentity(a, p);
    return a;
}

BrokerAnswer SessionPages::Logout(const PageRequest& request) {
    BrokerAnswer a;
    // Logout never fails; an unknown or empty sid only leaves details empty.
    const std::string sid = Value(request, "userSID");
    if (const auto p = m_users.FindBySid(sid)) AddDetail(a, "username", p->name);
    return a;
}

BrokerAnswer SessionPages::Register(const PageRequest& request) {
    const std::string name = Value(request, "username");
    switch (m_users.Add(name, Value(request, "password"), Value(request, "fullname"), Value(request, "email"))) {
        case UserBook::AddResult::Invalid: return Status("400", "Bad Request");
        case UserBook::AddResult::Taken: return Status("409", "Conflict");
        case UserBook::AddResult::Added: break;
    }
    // The profile is fetched after adding to get the uid and sid that Add assigned.
    const auto p = m_users.Find(name);
    if (!p) return Status("500", "Internal Server Error");
    BrokerAnswer a;
    AddDetail(a, "username", p->name);
    AddDetail(a, "alias", p->name);
    AddDetail(a, "fullname", p->fullName);
    AddDetail(a, "email", p->email);
    AddDetail(a, "loginstatus", "1");
    AddIdentity(a, *p);
    return a;
}

BrokerAnswer SessionPages::RegisterApp(const PageRequest& request) {
    const std::string name = Value(request, "username");
    const std::string application = Value(request, "appname");
    // Only the application name is checked here; whether the user exists is left to
    // AddApplication, which leads to 404.
    if (application.empty()) return Status("400", "Bad Request");
    if (!m_users.AddApplication(name, application)) return Status("404", "Not Found");
    BrokerAnswer a;
    // The name is echoed from the request, not from a stored profile.
    AddDetail(a, "username", name);
    AddDetail(a, "appname", application);
    return a;
}
