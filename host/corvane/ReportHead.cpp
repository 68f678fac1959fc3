/*
 * Reads an HTTP request head from a socket up to its blank line, within a deadline and a size cap.
 * ReadHead loops on ReadMore, which polls for the time left and appends one receive. On failure
 * the code is 431 when the cap is reached without a blank line, 408 on timeout, and 0 when the
 * peer closed or receive failed.
 */
#include "host/corvane/ReportHead.h"

#include <algorithm>

#include "platform/Sockets.h"

namespace reporthead {

bool ReadMore(int fd, std::string& into, std::size_t limit, Clock::time_point end, bool& timedOut) {
    char buffer[2048];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{};
    p.fd = static_cast<socket_t>(fd);
    p.events = POLLIN;
    if (left <= 0 || platform::sockets::Poll(&p, 1, static_cast<int>(left)) <= 0) {
        timedOut = true;
        return false;
    }
    // ReadHead calls this only while the head is below its limit, so limit - into.size() is
    // positive and no read passes the limit.
    const long n = platform::sockets::Receive(static_cast<socket_t>(fd), buffer, std::min(sizeof buffer, limit - into.size()), false);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ReadHead(int fd, Clock::time_point end, std::size_t maxHead, std::string& pending,
                                    int& failure) {
    std::string head;
    while (true) {
        // A CRLF blank line is looked for first, then a bare "\n\n". The bytes after it are the
        // start of the body and go to pending.
        std::size_t at = head.find("\r\n\r\n");
        std::size_t blank = 4;
        if (at == std::string::npos) {
            at = head.find("\n\n");
            blank = 2;
        }
        if (at != std::string::npos) {
            pending = head.substr(at + blank);
            head.resize(at);
            return head;
        }
        if (head.size() >= maxHead) {
            failure = 431;
            return std::nullopt;
        }
        bool timedOut = false;
        if (!ReadMore(fd, head, maxHead, end, timedOut)) {
            failure = timedOut ? 408 : 0;
            return std::nullopt;
        }
    }
}

}  // namespace reporthead
