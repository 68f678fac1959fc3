#pragma once

#include <string>
#include <string_view>

// The texts of one broker request, in the form of this library's flavor. Lines end in a bare
// line feed.
struct RequestFormat {
    // "http://host:port" when a proxy is used, else empty.
    std::string prefix;
    std::string target;
    bool proxy = false;
    // Base64 credentials for the Proxy-Authorization header; empty sends no such header.
    std::string auth;

    // The plain GET; the TLS GET has the same form.
    std::string Get() const;
    // The upload's POST header announcing contentLength bytes of body for host.
    std::string UploadHeader(std::string_view host, long long contentLength) const;

    // "http://host:port", the absolute-form prefix for requests through a proxy.
    static std::string AbsolutePrefix(std::string_view host, int port);
    // A copy of request for the log without the Proxy-Authorization value and the values of
    // "tok=", "password=" and "password2=".
    static std::string MaskedCopy(std::string_view request);
};
