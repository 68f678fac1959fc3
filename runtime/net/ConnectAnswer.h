#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// An HTTP proxy's answer to CONNECT, gathered within a fixed buffer until its head is whole.
class ConnectAnswer {
public:
    // The request goes out of the same 1024 bytes: at most 1023 bytes of answer are kept.
    static constexpr std::size_t kCapacity = 1023;

    enum class Result { Granted, CredentialsRequired, Forbidden, ProxyError, Unknown };

    // Room for the next receive; empty once the buffer is full.
    std::span<char> Room() { return std::span<char>(m_bytes).subspan(m_got, kCapacity - m_got); }
    // count bytes arrived in Room(): true while more of the head is wanted.
    bool Add(std::size_t count);
    // The proxy closed, failed or ran out of time before the head was whole.
    void End() { m_ended = true; }

    // The answer read as text: up to its first zero byte.
    std::string_view Text() const;
    const char* CText() const { return m_bytes.data(); }
    std::size_t Size() const { return m_got; }
    // The head is in (or the buffer is full), and was not cut short by the proxy.
    bool Whole() const;
    Result Read() const;

private:
    std::array<char, kCapacity + 1> m_bytes{};
    std::size_t m_got = 0;
    bool m_ended = false;
};
