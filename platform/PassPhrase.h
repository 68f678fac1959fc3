#pragma once

// The installation's pass phrase for sealed settings. It comes from the environment variable
// VQ_SEALKIT_PASSPHRASE, else from the file "sealkit.key" in the current directory (the
// installation folder), which must be a regular file of this user that nobody else may read
// or write. It is never part of the code. The text is wiped when the object goes.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class PassPhrase {
public:
    static constexpr const char* kEnvVariable = "VQ_SEALKIT_PASSPHRASE";
    static constexpr const char* kFileName = "sealkit.key";
    // Longest key file read; anything longer cannot be a pass phrase.
    static constexpr std::size_t kMaxFileBytes = 256;

    // Loads the pass phrase, which must be exactly `length` characters long.
    static PassPhrase Load(std::size_t length);

    ~PassPhrase();
    PassPhrase(PassPhrase&& other) noexcept;
    PassPhrase& operator=(PassPhrase&&) = delete;
    PassPhrase(const PassPhrase&) = delete;
    PassPhrase& operator=(const PassPhrase&) = delete;

    bool Ok() const { return m_problem.empty(); }
    const char* Text() const { return m_text.c_str(); }
    // Why there is no pass phrase (never contains any of the secret).
    const std::string& Problem() const { return m_problem; }

private:
    PassPhrase() = default;
    void Fail(std::string problem);

    std::string m_text;
    std::string m_problem;
};

}  // namespace platform
