/*
 * Builds the relay's HTTP/1.0 answers as ready-made byte strings and names refusal reasons for the
 * log.
 */
#include "RelayAnswer.h"

#include "RequestLine.h"

namespace {

// Content-Length tells a careful reader exactly where the body ends and the stream begins.
std::string Answer(const std::string& statusLine, const std::string& body, bool closing) {
    // Example: the body "403 refused\r\n" gives Content-Length: 13; only closing answers carry
    // Connection: close.
    return "HTTP/1.0 " + statusLine + "\r\nServer: dsrelay\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + (closing ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

}  // namespace

// No Connection: close here: the stream follows on the same connection, right after the three-byte
// body.
std::string AcceptAnswer() { return Answer("200 OK", "200", false); }

const std::string& RefusalAnswer() {
    // Built once on first use and returned by reference, so every refusal sends identical bytes.
    static const std::string answer = Answer("403 Forbidden", "403 refused\r\n", true);
    return answer;
}

std::string TestPageAnswer() { return Answer("200 OK", "200 dsrelay", true); }

// The probe is answered by echoing kProbe from RequestLine.h unchanged, with no HTTP head.
std::string ProbeAnswer() { return std::string(kProbe); }

const char* RefusalName(RelayRefusal why) {
    switch (why) {
        case RelayRefusal::BadRequest: return "refused: bad request";
        case RelayRefusal::NoUser: return "refused: no user or token in the request";
        case RelayRefusal::NotAdmitted: return "refused: not admitted by the broker";
        case RelayRefusal::BrokerFailed: return "refused: broker unreachable or its answer unreadable";
        case RelayRefusal::BrokerBusy: return "refused: too many requests waiting for the broker";
        case RelayRefusal::BrokerTimedOut: return "refused: no verdict from the broker in time";
        case RelayRefusal::NoSuchDesktop: return "refused: no such shared desktop";
        case RelayRefusal::AlreadyHosted: return "refused: shared desktop already hosted";
        case RelayRefusal::AlreadyJoined: return "refused: shared desktop already joined";
        case RelayRefusal::Full: return "refused: relay full";
        case RelayRefusal::SourcePending: return "refused: too many unfinished requests from its address";
        case RelayRefusal::SourceWaiting: return "refused: too many waiting hosts from its address";
        case RelayRefusal::SourcePaired: return "refused: too many paired connections from an address of the pair";
        case RelayRefusal::EarlyDrop: return "refused: dropped early: many unfinished requests";
    }
    // Reached only for a value outside the listed enumerators.
    return "refused";
}
