/*
 * Builds whole answers as strings. Head writes the HTTP/1.0 status line, the content type, an
 * optional length, the fixed protection headers and any caller lines, then the empty line. Page
 * wraps the caller's markup in a minimal HTML page and puts its head in front.
 */
#include "host/corvane/ReportResponse.h"

namespace reportresponse {

namespace {

std::string_view Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        // A status not listed here still gets a well-formed status line, with the reason "Error".
        default: return "Error";
    }
}

}  // namespace

std::string Head(int status, std::string_view contentType, std::optional<std::size_t> length, std::string_view extra) {
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n";
    head.append("Content-Type: ").append(contentType).append("\r\n");
    if (length) head.append("Content-Length: ").append(std::to_string(*length)).append("\r\n");
    // extra is appended unchanged, so each of its lines must already end in CRLF; the last CRLF
    // closes the head.
    head.append(kSecurityHeaders).append(extra).append("\r\n");
    return head;
}

std::string Page(int status, std::string_view html, std::string_view extra) {
    const std::string body = "<!doctype html><meta charset=\"utf-8\"><title>" + std::string(Reason(status)) +
                             "</title><p>" + std::string(html) + "</p>\n";
    return Head(status, "text/html; charset=utf-8", body.size(), extra) + body;
}

}  // namespace reportresponse
