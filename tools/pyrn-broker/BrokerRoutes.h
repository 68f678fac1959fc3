#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "HttpHead.h"

class SessionPages;
class SharingPages;

// One page request as the routes see it.
struct PageRequest {
    const HttpHead& head;
    std::string_view page;  // Name of /pyrn/<Name>.jsp
    bool tls;
    SessionPages* sessions = nullptr;  // the user-session pages; none: they answer 503
    SharingPages* sharing = nullptr;   // the desktop-sharing pages; none: they answer 503
    std::string_view peerAddress;      // the client's address, e.g. "127.0.0.1"
    // The urlencoded body of a form page (kForm), held in memory only; empty for other pages.
    std::string_view form;

    // The raw value of a query parameter (as sent, not decoded), or none.
    std::optional<std::string> Param(std::string_view name) const;
    // The URL-decoded value of a query parameter; empty when missing.
    std::string Value(std::string_view name) const;
    // The URL-decoded value of a form field; empty when missing. It may be a secret: the
    // caller wipes it.
    std::string FormValue(std::string_view name) const;
};

// The page whose POST body is a form with a secret in it: read into memory, never stored.
inline constexpr std::string_view kFormPage = "RelayAuthorize";
// A longer form body is refused unread.
inline constexpr std::size_t kMaxFormBody = 4096;

// The broker's own answer text: four lines, the details last.
struct BrokerAnswer {
    std::string statusCode = "200";
    std::string message = "OK";
    std::string version = "1";
    std::string details;

    static BrokerAnswer Status(std::string_view code, std::string_view message);
    // Appends key=value, the value encoded so that it never breaks the details line.
    void AddDetail(std::string_view key, std::string_view value);
    std::string Body() const;
};

// The page name of a "/pyrn/<Name>.jsp" path, or empty.
std::string PageOf(std::string_view path);

// The broker's answer for a page; every page the table does not name gets the default answer.
BrokerAnswer AnswerPage(const PageRequest& request);
