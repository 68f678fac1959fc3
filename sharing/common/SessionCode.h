#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace sharing {

// The code a viewer types to join: the sharer's VNC password. Eight characters is all a VNC
// password holds.
class SessionCode {
public:
    static constexpr std::size_t kLength = 8;
    // 32 capitals and digits, none that reads like another (no 0/O, 1/l/I): a byte picks one
    // without bias.
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

    // A fresh code from the system's random source; none when it cannot be read.
    static std::optional<SessionCode> Make();
    ~SessionCode();
    SessionCode(const SessionCode&) = default;
    SessionCode& operator=(const SessionCode&) = default;

    std::string_view Text() const { return {m_text.data(), m_text.size()}; }

private:
    SessionCode() = default;
    std::array<char, kLength> m_text{};
};

}  // namespace sharing
