#pragma once

#include <optional>
#include <string>
#include <string_view>

// The heads and short pages the report server answers with. Every head carries the same
// protections: no script, style, frame or form target from elsewhere, no sniffing, no
// referrer, nothing cached.
namespace reportresponse {

inline constexpr std::string_view kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "X-Frame-Options: DENY\r\n";

// "HTTP/1.0 <status> <reason>" and the headers up to and with the empty line; extra is whole
// header lines ("Name: value\r\n").
std::string Head(int status, std::string_view contentType, std::optional<std::size_t> length = std::nullopt,
                 std::string_view extra = {});
// A whole answer: the head and a small page whose text is markup of the server's own.
std::string Page(int status, std::string_view html, std::string_view extra = {});

}  // namespace reportresponse
