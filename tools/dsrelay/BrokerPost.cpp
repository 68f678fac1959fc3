/*
 * Builds the broker's URL and urlencoded form from a relay request and sends it as a single curl
 * POST whose every result maps to a BrokerOutcome. The Answer struct is shared by three curl
 * callbacks: the body and header callbacks cap what the broker may send, and the progress callback
 * watches the caller's stop flag. Only a completed transfer with HTTP 200 and a body that
 * BrokerAdmits accepts counts as Admitted.
 */
#include "BrokerPost.h"

#include <curl/curl.h>

#include <memory>

#include "BrokerVerdict.h"

namespace {

constexpr std::string_view kPage = "/pyrn/RelayAuthorize.jsp";
constexpr std::size_t kMaxAnswerBody = 4 * 1024;
constexpr std::size_t kMaxAnswerHead = 8 * 1024;
constexpr long kHttpOk = 200;

struct Answer {
    std::string body;
    std::size_t headBytes = 0;
    const std::atomic<bool>* stop = nullptr;
};

// Returning less than given makes curl give up: an answer over the cap refuses.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Answer*>(user);
    const std::size_t n = size * count;
    // Example: with 4000 bytes held, a further 200 makes 4200 > 4096, curl aborts the transfer and
    // AskBroker reports Failed.
    if (a->body.size() + n > kMaxAnswerBody) return 0;
    a->body.append(data, n);
    return n;
}

std::size_t OnHeader(char*, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Answer*>(user);
    const std::size_t n = size * count;
    // Header bytes add up across every header line of the answer, so many short lines reach the 8
    // KiB cap just as one long one would.
    a->headBytes += n;
    return a->headBytes > kMaxAnswerHead ? 0 : n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer; curl calls this only because AskBroker turns progress
    // reporting on.
    return static_cast<Answer*>(user)->stop->load() ? 1 : 0;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every byte outside the unreserved set becomes %XX in upper-case hex, a space included: ' '
// (0x20) gives %20, the UTF-8 byte 0xC3 gives %C3.
void AppendEncoded(std::string& to, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            to.push_back(ch);
        } else {
            to.push_back('%');
            to.push_back(kHex[c >> 4]);
            to.push_back(kHex[c & 15]);
        }
    }
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> RelayAuthorizeUrl(std::string_view url) {
    std::string_view scheme;
    for (const std::string_view s : {"http://", "https://"})
        if (url.starts_with(s)) scheme = s;
    if (scheme.empty()) return std::nullopt;
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // Host and port only: no user name, query or blank may ride along.
    if (authority.empty() || authority.find_first_of("@?# \t\r\n") != std::string_view::npos) return std::nullopt;
    return std::string(scheme) + std::string(authority) + std::string(kPage);
}

// The tok field is sent only for Host; each value byte grows to at most three characters when
// encoded, and the fixed keys with the desktop number fit within the 96 reserved beside them.
std::string AuthorizeForm(const RelayRequest& r) {
    std::string form;
    // Reserved once for the worst case, so the token is never left behind by a reallocation.
    form.reserve(96 + 3 * (r.userSid.size() + r.tok.size()));
    form += r.kind == RequestKind::Host ? "operation=host" : "operation=join";
    form += "&shareddesktopSID=" + std::to_string(r.desktopId);
    form += "&userSID=";
    AppendEncoded(form, r.userSid);
    if (r.kind == RequestKind::Host) {
        form += "&tok=";
        AppendEncoded(form, r.tok);
    }
    return form;
}

BrokerOutcome AskBroker(const BrokerTarget& target, const std::string& form, std::chrono::milliseconds timeout,
                        const std::atomic<bool>& stop) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return BrokerOutcome::Failed;
    // curl adds "Accept: */*" unless told not to; the page reads nothing of it.
    std::unique_ptr<curl_slist, CurlFree> headers(
        curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Content-Type: application/x-www-form-urlencoded"));
    Answer answer;
    answer.stop = &stop;
    CURL* c = curl.get();
    // A zero timeout would mean no limit to curl, so it is raised to 1 ms.
    const long ms = std::max<long>(1, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // never through a proxy named by the environment
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!target.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, target.ca.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.data());  // sent from our buffer, not copied
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
    // Progress reporting is off by default; without turning it on OnProgress is never called and
    // stop could not end a POST early.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &answer);

    const CURLcode rc = curl_easy_perform(c);
    // Only a timeout is told apart; aborts by the caps or by stop arrive as other codes and report
    // Failed.
    if (rc == CURLE_OPERATION_TIMEDOUT) return BrokerOutcome::TimedOut;
    if (rc != CURLE_OK) return BrokerOutcome::Failed;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Any status but 200 fails, whatever the body says.
    if (status != kHttpOk) return BrokerOutcome::Failed;
    return BrokerAdmits(answer.body) ? BrokerOutcome::Admitted : BrokerOutcome::Refused;
}
