#include "RelayAnswer.h"

#include "RequestLine.h"

namespace {

struct RefusalText {
    const char* statusLine;
    const char* body;
};

RefusalText TextOf(RelayRefusal why) {
    switch (why) {
        case RelayRefusal::BadRequest: return {"400 Bad Request", "400 bad request"};
        case RelayRefusal::NoSuchDesktop: return {"404 Not Found", "404 no such shared desktop"};
        case RelayRefusal::AlreadyHosted: return {"409 Conflict", "409 shared desktop already hosted"};
        case RelayRefusal::AlreadyJoined: return {"409 Conflict", "409 shared desktop already joined"};
        case RelayRefusal::Full: return {"503 Service Unavailable", "503 relay full"};
    }
    return {"500 Internal Server Error", "500 relay error"};
}

// Content-Length tells a careful reader exactly where the body ends and the stream begins.
std::string Answer(const std::string& statusLine, const std::string& body, bool closing) {
    return "HTTP/1.0 " + statusLine + "\r\nServer: dsrelay\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + (closing ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

}  // namespace

std::string AcceptAnswer() { return Answer("200 OK", "200", false); }

std::string RefusalAnswer(RelayRefusal why) {
    const auto t = TextOf(why);
    return Answer(t.statusLine, t.body, true);
}

std::string TestPageAnswer() { return Answer("200 OK", "200 dsrelay", true); }

std::string ProbeAnswer() { return std::string(kProbe); }

const char* RefusalName(RelayRefusal why) { return TextOf(why).body; }
