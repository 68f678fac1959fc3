/*
 * Splits a received answer into a status head and a body. Bytes are buffered until the head is
 * whole, then checked for a proxy refusal and a Content-Length. The body goes to the sink as text;
 * in raw mode every byte, head included, is kept as it arrives. OnChunk drives this on each
 * receive, OnEnd settles a head still gathering when the peer closes, Examine holds the head
 * logic, and Keep enforces the cap on what the sink holds.
 */
#include "runtime/net/AnswerReader.h"

#include <cstring>
#include <string_view>

#include "runtime/net/TextStream.h"

namespace {

constexpr std::string_view kStatusChunkStart = "HTTP/1";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kBareHeaderEnd = "\n\n";
constexpr std::string_view kContentLength = "content-length:";
constexpr int kDecimal = 10;

struct Refusal {
    std::string_view http10;
    std::string_view http11;
    AnswerReader::Verdict verdict;
};
// Examined in this order, anywhere in the status chunk.
constexpr Refusal kRefusals[] = {
    {"HTTP/1.0 407", "HTTP/1.1 407", AnswerReader::Verdict::CredentialsRequired},
    {"HTTP/1.0 403", "HTTP/1.1 403", AnswerReader::Verdict::Forbidden},
    {"HTTP/1.0 502", "HTTP/1.1 502", AnswerReader::Verdict::ProxyError},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The Content-Length the head announces, if any.
std::optional<std::uint64_t> AnnouncedLength(std::string_view head) {
    for (std::size_t line = 0; line < head.size();) {
        const std::size_t end = head.find('\n', line);
        const std::string_view text = head.substr(line, end == std::string_view::npos ? end : end - line);
        // Needs at least one byte after the colon, and the name matches in any letter case. The
        // first such line whose value starts with a digit wins.
        if (text.size() > kContentLength.size()) {
            bool match = true;
            for (std::size_t i = 0; i < kContentLength.size() && match; ++i) match = Lower(text[i]) == kContentLength[i];
            if (match) {
                std::size_t at = kContentLength.size();
                while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
                std::uint64_t value = 0;
                bool digits = false;
                // Digits stop once the value reaches UINT64_MAX/10, so the multiplication cannot
                // overflow; a longer number is cut to its leading digits.
                for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < UINT64_MAX / kDecimal; ++at) {
                    value = value * kDecimal + static_cast<std::uint64_t>(text[at] - '0');
                    digits = true;
                }
                if (digits) return value;
            }
        }
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    return std::nullopt;
}

}  // namespace

AnswerReader::Verdict AnswerReader::OnChunk(std::span<char> chunkWithSpare) {
    if (chunkWithSpare.empty()) return Verdict::More;
    // The last byte is the spare, so count leaves it out and the terminator written there is never
    // passed on.
    const std::size_t count = chunkWithSpare.size() - 1;
    chunkWithSpare[count] = '\0';
    const std::span<const char> bytes(chunkWithSpare.data(), count);
    if (m_state == State::Body) {
        m_bodyBytes += count;
        return Keep(bytes, !m_raw);
    }
    m_pending.append(bytes.data(), bytes.size());
    if (m_raw) {
        // Raw answers are kept as they come; the head is only watched for its Content-Length.
        const Verdict kept = Keep(bytes, false);
        const Verdict examined = Examine(false);
        // A sink overflow wins over the head's verdict. HeadTooLong is dropped because the raw
        // bytes were already kept, and Examine checks for no refusals in raw mode.
        return kept != Verdict::More ? kept : examined == Verdict::HeadTooLong ? Verdict::More : examined;
    }
    return Examine(false);
}

AnswerReader::Verdict AnswerReader::OnEnd() {
    Verdict verdict = Verdict::More;
    if (m_state == State::Start && !m_pending.empty()) verdict = Examine(true);
    // The sink is terminated only for text answers that ended with More; a refusal found at the
    // end leaves it unterminated.
    if (!m_raw && m_sink && verdict == Verdict::More) m_sink->Terminate();
    return verdict;
}

AnswerReader::Verdict AnswerReader::Examine(bool ended) {
    // The bytes read as text: up to their first zero byte.
    const std::string_view all(m_pending);
    const std::string_view text(m_pending.c_str(), ::strnlen(m_pending.c_str(), m_pending.size()));
    const bool sawZero = text.size() < all.size();
    // Too few bytes yet to tell a status head from a bare text answer.
    if (!ended && !sawZero && text.size() < kStatusChunkStart.size() && kStatusChunkStart.starts_with(text))
        return Verdict::More;
    // Anything not starting with "HTTP/1" is a bare answer: it and all that follows go straight to
    // the body. Example: "HTT" waits at the check above, while "HTX" lands here at once.
    if (!all.starts_with(kStatusChunkStart)) {
        m_state = State::Body;
        const Verdict verdict = m_raw ? Verdict::More : Keep(all, true);
        m_pending.clear();
        return verdict;
    }
    const std::size_t headEnd = text.find(kHeaderEnd);
    // A bare "\n\n" also ends the head, but then no Content-Length or body count is derived, and
    // the whole text, head included, goes to the sink.
    const bool whole = headEnd != std::string_view::npos || text.find(kBareHeaderEnd) != std::string_view::npos;
    if (!whole && !sawZero && !ended) {
        // Only a head still incomplete counts against the 64 KiB cap; its bytes are dropped and
        // nothing is kept.
        if (m_pending.size() > kMaxHeadBytes) {
            m_state = State::Body;
            m_pending.clear();
            return Verdict::HeadTooLong;
        }
        return Verdict::More;
    }
    m_state = State::Body;
    // Getting here without an end marker means a zero byte or the peer's close cut the head, which
    // CutShort then reports.
    m_headCut = !whole;
    m_head = std::string(text);
    if (headEnd != std::string_view::npos) {
        m_announced = AnnouncedLength(text.substr(0, headEnd));
        // Example: 100 bytes pending with the blank line at offset 60 leave 100 - 64 = 36 body
        // bytes; a Content-Length of 50 keeps CutShort true until 14 more arrive.
        m_bodyBytes = all.size() - (headEnd + kHeaderEnd.size());
    }
    Verdict verdict = Verdict::More;
    if (!m_raw) {
        for (const Refusal& refusal : kRefusals) {
            if (text.find(refusal.http10) != std::string_view::npos ||
                text.find(refusal.http11) != std::string_view::npos) {
                m_pending.clear();
                return refusal.verdict;
            }
        }
        verdict = Keep(headEnd == std::string_view::npos ? text : text.substr(headEnd + kHeaderEnd.size()), true);
    }
    m_pending.clear();
    return verdict;
}

AnswerReader::Verdict AnswerReader::Keep(std::span<const char> bytes, bool asText) {
    if (!m_sink) return Verdict::More;
    if (asText) m_sink->AppendText(bytes);
    else m_sink->AppendRaw(bytes);
    // The cap is checked after appending, so the sink already holds the excess when TooLarge is
    // returned.
    return m_sink->Data().size() > m_maxKept ? Verdict::TooLarge : Verdict::More;
}
