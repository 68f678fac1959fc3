/*
 * Gathers a proxy's reply to CONNECT in a buffer of fixed size until the head's blank line arrives
 * or the buffer fills. It then classifies the reply by searching for known status lines.
 */
#include "runtime/net/ConnectAnswer.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr std::string_view kSuccess[] = {"HTTP/1.0 200", "HTTP/1.1 200", "HTTP/1.0  200", "HTTP/1.1  200"};

bool Contains(std::string_view text, std::string_view a, std::string_view b) {
    return text.find(a) != std::string_view::npos || text.find(b) != std::string_view::npos;
}

bool HeadComplete(std::string_view answer) {
    return answer.find("\r\n\r\n") != std::string_view::npos || answer.find("\n\n") != std::string_view::npos;
}

}  // namespace

bool ConnectAnswer::Add(std::size_t count) {
    // The count is clamped so m_got never passes kCapacity, and the spare byte at
    // m_bytes[kCapacity] keeps the text terminated even when the buffer is full.
    m_got = std::min(kCapacity, m_got + count);
    m_bytes[m_got] = '\0';
    return m_got < kCapacity && !HeadComplete(Text());
}

std::string_view ConnectAnswer::Text() const { return {m_bytes.data(), ::strnlen(m_bytes.data(), m_got)}; }

bool ConnectAnswer::Whole() const { return m_got == kCapacity || !m_ended || HeadComplete(Text()); }

ConnectAnswer::Result ConnectAnswer::Read() const {
    // A success line anywhere wins over any refusal in the same text, and the double-space forms
    // count as success too.
    const std::string_view answer = Text();
    if (std::any_of(std::begin(kSuccess), std::end(kSuccess),
                    [&](std::string_view t) { return answer.find(t) != std::string_view::npos; }))
        return Result::Granted;
    if (Contains(answer, "HTTP/1.0 407", "HTTP/1.1 407")) return Result::CredentialsRequired;
    if (Contains(answer, "HTTP/1.0 403", "HTTP/1.1 403")) return Result::Forbidden;
    if (Contains(answer, "HTTP/1.0 502", "HTTP/1.1 502")) return Result::ProxyError;
    return Result::Unknown;
}
