#include "dsclient/RelayAnswerReader.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "runtime/VqLog.h"
#include "runtime/net/ReceivedLog.h"

namespace {

constexpr std::string_view kHttpPrefix = "HTTP/1";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kAccept = "200";
constexpr std::string_view kContentLength = "content-length:";
constexpr int kTraceLevel = 3;

using Clock = std::chrono::steady_clock;

class Source {
public:
    Source(socket_t s, Clock::time_point end) : m_s(s), m_end(end) {}

    // Bytes now readable, waiting for some until the deadline: the count, 0 at the end of the
    // stream, -1 on an error or time-out (timedOut tells which).
    long Peek(char* buffer, std::size_t size) { return Read(buffer, size, MSG_PEEK); }
    long Take(char* buffer, std::size_t size) { return Read(buffer, size, 0); }
    bool TimedOut() const { return m_timedOut; }
    socket_t Socket() const { return m_s; }

private:
    // Waits until something can be read, then reads what is there: a readable socket does not
    // block the receive.
    long Read(char* buffer, std::size_t size, int flags) {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now()).count();
            pollfd p{m_s, POLLIN, 0};
            const int rc = left > 0 ? platform::sockets::Poll(&p, 1, static_cast<int>(left)) : 0;
            if (rc == 0) {
                m_timedOut = true;
                return -1;
            }
            if (rc < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            const long n = flags == 0 ? platform::sockets::Receive(m_s, buffer, size, true)
                                      : ::recv(m_s, buffer, static_cast<int>(size), flags);
            if (n >= 0) return n;
            if (flags == 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return -1;
        }
    }

    socket_t m_s;
    Clock::time_point m_end;
    bool m_timedOut = false;
};

bool LooksLikeHttp(std::string_view text) {
    return kHttpPrefix.starts_with(text.substr(0, kHttpPrefix.size()));
}

std::optional<std::size_t> ContentLength(std::string_view head) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at + 2);
        if (line.size() < kContentLength.size() ||
            ::strncasecmp(line.data(), kContentLength.data(), kContentLength.size()) != 0)
            continue;
        std::string_view value = line.substr(kContentLength.size());
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        std::size_t length = 0;
        const auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && last != value.data()) return length;
    }
    return std::nullopt;
}

RelayAnswer Answered(std::string text) { return {RelayAnswer::Outcome::Answered, std::move(text)}; }

// A relay that does not speak HTTP: what it sends up to its close (or the cap, or the deadline
// once something came) is its answer.
RelayAnswer ReadRaw(Source& source, std::string kept) {
    char buffer[kRelayReadSize];
    while (kept.size() < kMaxRelayAnswer) {
        const long n = source.Take(buffer, std::min(kRelayReadSize, kMaxRelayAnswer - kept.size()));
        if (n < 0) {
            if (source.TimedOut() && !kept.empty()) break;
            return {};
        }
        if (n == 0) break;
        VqLog::GetInstance()->Log("ConnectToDsProxy: received szBuffer",
                                  ReceivedForLog(std::string_view(buffer, static_cast<std::size_t>(n))).c_str(),
                                  kTraceLevel);
        kept.append(buffer, static_cast<std::size_t>(n));
    }
    return Answered(std::move(kept));
}

// The body after a whole head: Content-Length bytes when the head gives them; otherwise the
// acceptance alone, or a failure text as far as it has come.
RelayAnswer ReadBody(Source& source, std::string_view head) {
    const std::size_t room = kMaxRelayAnswer - std::min(head.size(), kMaxRelayAnswer);
    const auto length = ContentLength(head);
    const std::size_t wanted = std::min(length.value_or(kAccept.size()), room);
    std::string body;
    char buffer[kRelayReadSize];
    while (body.size() < wanted) {
        const long n = source.Take(buffer, std::min(kRelayReadSize, wanted - body.size()));
        if (n < 0) {
            if (source.TimedOut() && !body.empty()) break;
            return {};
        }
        if (n == 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // A failure text of unknown length: with what has already come of it.
    if (!length && !body.starts_with(kAccept) && body.size() == wanted) {
        const long n = platform::sockets::Receive(source.Socket(), buffer, std::min(kRelayReadSize, room - body.size()), true);
        if (n > 0) body.append(buffer, static_cast<std::size_t>(n));
    }
    return Answered(std::move(body));
}

}  // namespace

RelayAnswer ReadRelayAnswer(socket_t s, std::chrono::milliseconds limit) {
    Source source(s, Clock::now() + limit);
    std::string head;
    char buffer[kRelayReadSize];
    while (head.size() < kMaxRelayAnswer) {
        const long n = source.Peek(buffer, std::min(kRelayReadSize, kMaxRelayAnswer - head.size()));
        if (n < 0) return {};
        // Closed before the head ended: what came is the answer.
        if (n == 0) return Answered(std::move(head));
        const std::size_t before = head.size();
        const std::string joined = head + std::string(buffer, static_cast<std::size_t>(n));
        if (!LooksLikeHttp(joined)) return ReadRaw(source, std::move(head));
        // Take the head only: its end may lie in this piece or straddle the last one.
        const std::size_t end = joined.find(kHeadEnd, before >= kHeadEnd.size() ? before - (kHeadEnd.size() - 1) : 0);
        const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(n) : end + kHeadEnd.size() - before;
        const long taken = source.Take(buffer, take);
        if (taken != static_cast<long>(take)) return {};
        head.append(buffer, take);
        if (end != std::string::npos) return ReadBody(source, head);
    }
    return Answered(std::move(head));
}
