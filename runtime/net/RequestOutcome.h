#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// What happened to the last request on this thread, for a person to read: where it went, what
// answered, and why it failed. The network layer fills it as it passes each step. Fixed fields
// keep it trivially destructible: a thread_local with a destructor would pin a plug-in in memory.
struct RequestOutcome {
    static constexpr std::size_t kTextSize = 288;  // a host name's 253 characters, a port and words
    // NUL-terminated, cut to fit.
    class Text {
    public:
        void Set(std::string_view text);
        std::string_view View() const { return m_bytes.data(); }
        std::string Str() const { return std::string(View()); }
        bool Empty() const { return m_bytes[0] == '\0'; }

    private:
        std::array<char, kTextSize> m_bytes{};
    };

    Text target;   // "host:port" asked for
    Text route;    // "direct", "HTTP proxy host:port" or "SOCKS proxy host:port"
    Text address;  // the address a direct request connected to; empty through a proxy
    int status = 0;               // code of the answer's HTTP status line; 0 without one
    std::size_t answerBytes = 0;  // bytes of answer received
    Text failure;  // why the request ended without its answer; empty when it did not
};

const RequestOutcome& LastRequestOutcome();

// Records one request from its construction to its destruction. A nested request (a report
// sent from inside another) keeps its own record, and the outer one is the last.
class OutcomeRecorder {
public:
    OutcomeRecorder();
    ~OutcomeRecorder();
    OutcomeRecorder(const OutcomeRecorder&) = delete;
    OutcomeRecorder& operator=(const OutcomeRecorder&) = delete;

    // The innermost running request's record on this thread, or null outside a request.
    static RequestOutcome* Current();
    // Notes why the running request failed; the first reason stands.
    static void Fail(std::string_view why);

private:
    RequestOutcome m_outcome;
    OutcomeRecorder* m_outer;
};

// The code of an HTTP status line ("HTTP/1.x NNN ..."); 0 when text does not start with one.
int HttpStatusCode(std::string_view text);
// "timed out after N s" for the running request's budget.
std::string TimedOutText();
