#include "runtime/net/RequestFormat.h"

#include <cstdio>

#include "runtime/Flavor.h"
#include "runtime/UserAgent.h"
#include "runtime/net/VqNetUtil.h"

namespace {

// Each shape in the shared-desktop form and the diagnostic form (which puts a blank before the
// credentials, so without them it sends a line holding one blank).
constexpr const char* kGetTemplate[] = {"GET %s%s HTTP/1.0\nUser-Agent: %s/%s\n%s%s%s\n\n",
                                        "GET %s%s HTTP/1.0\nUser-Agent: %s/%s\n%s%s %s\n\n"};
constexpr const char* kUploadTemplate[] = {
    "POST %s%s HTTP/1.1\nUser-Agent: %s/%s\nHost: %s\nContent-Length: %lld\nContent-Type: multipart/form-data; "
    "boundary=%s\nConnection: Keep-Alive\nCache-Control: no-cache\n%s%s%s\n\n",
    "POST %s%s HTTP/1.1\nUser-Agent: %s/%s\nHost: %s\nContent-Length: %lld\nContent-Type: multipart/form-data; "
    "boundary=%s\nConnection: Keep-Alive\nCache-Control: no-cache\n%s%s %s\n\n"};
// Indexed by Variant() like the templates; the second form has no trailing blank because its
// template puts one before the credentials.
constexpr const char* kAuthPrefix[] = {"Proxy-Authorization: Basic ", "Proxy-Authorization: Basic"};
constexpr char kPragma[] = "Pragma: no-cache\n";
constexpr char kBoundary[] = "------------~!#~!#~!#~!#";

constexpr std::string_view kAuthHeader = "Proxy-Authorization:";
constexpr std::string_view kTokenKey = "tok=";
// Query keys of the companions' login and registration pages.
constexpr std::string_view kPasswordKeys[] = {"password=", "password2="};

// Index 0 for the shared-desktop flavor and 1 for every other; the same index picks the GET,
// upload and auth-prefix forms, so they stay in step.
int Variant() { return kFlavor == Flavor::SharedDesktop ? 0 : 1; }

template <typename... Args>
std::string Printf(const char* format, Args... args) {
    // A null buffer of size 0 only measures: the result excludes the terminating NUL, and a
    // negative result (an encoding error) yields an empty string.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    // Size plus one lets snprintf write its NUL into the string's own terminator slot: a
    // 20-character result writes 21 bytes and the string keeps length 20.
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

// Erases, after every occurrence of key, the text up to the first of stops (or the end).
void EraseValues(std::string& text, std::string_view key, std::string_view stops) {
    // The search resumes where the erased value was, now at its stop character, so "tok=ab&tok=cd"
    // becomes "tok=&tok=" in two rounds.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        const std::size_t end = text.find_first_of(stops, at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
}

}  // namespace

std::string RequestFormat::Get() const {
    const int v = Variant();
    const bool sendAuth = !auth.empty();
    return Printf(kGetTemplate[v], prefix.c_str(), target.c_str(), UserAgentText(), ClientVersion(),
                  proxy ? kPragma : "", sendAuth ? kAuthPrefix[v] : "", auth.c_str());
}

std::string RequestFormat::UploadHeader(std::string_view host, long long contentLength) const {
    const int v = Variant();
    const bool sendAuth = !auth.empty();
    const std::string hostText(host);
    return Printf(kUploadTemplate[v], prefix.c_str(), target.c_str(), UserAgentText(), ClientVersion(),
                  hostText.c_str(), contentLength, kBoundary, proxy ? kPragma : "", sendAuth ? kAuthPrefix[v] : "",
                  auth.c_str());
}

std::string RequestFormat::AbsolutePrefix(std::string_view host, int port) {
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

std::string RequestFormat::MaskedCopy(std::string_view request) {
    std::string copy(request);
    EraseValues(copy, kAuthHeader, "\r\n");
    EraseValues(copy, kTokenKey, "& \t\r\n");
    // Each key is matched on its own: "password=a&password2=b" becomes "password=&password2=",
    // since a 2 stands before the equals sign in the second key.
    for (std::string_view key : kPasswordKeys) EraseValues(copy, key, "& \t\r\n");
    return copy;
}
