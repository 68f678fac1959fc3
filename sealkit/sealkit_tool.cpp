// sealkit seal          enciphers the value read from standard input for the settings file
// sealkit digest FILE   prints the SHA-256 of FILE
// The value never comes from the command line, which other users can see.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sealkit/sealkit.h"
#include "platform/PassPhrase.h"
#include "platform/QuietInput.h"

namespace {

constexpr int kFailure = 2;
constexpr std::size_t kValueMax = kSealkitPlainMax - 1;
// Room for the largest enciphered value (base64 of salt, IV, text and tag, and the prefix).
constexpr std::size_t kSealedMax = 8192;
constexpr std::size_t kDigestSize = 65;

int Usage() {
    std::fputs("usage: sealkit seal            enciphers the value read from standard input\n"
                "       sealkit digest FILE     prints the SHA-256 of FILE\n"
                "The pass phrase comes from VQ_SEALKIT_PASSPHRASE, else from ./sealkit.key (mode 0600).\n",
                stderr);
    return kFailure;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "sealkit: %s\n", message.c_str());
    return kFailure;
}

// Asks for the value at a terminal, where what is typed does not show.
class NoEcho {
public:
    NoEcho() {
        if (m_quiet.Terminal()) std::fputs("value to seal: ", stderr);
    }
    ~NoEcho() {
        if (m_quiet.Terminal()) std::fputs("\n", stderr);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool Terminal() const { return m_quiet.Terminal(); }

private:
    platform::QuietInput m_quiet;
};

// Reads the value: all of standard input, or one line at a terminal; one trailing line break
// is dropped. False when it is too long or holds a NUL byte.
bool ReadValue(std::string& value, std::string& problem) {
    const NoEcho noEcho;
    char c = 0;
    for (;;) {
        const auto n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0 || (noEcho.Terminal() && c == '\n')) break;
        if (value.size() > kValueMax + 2) continue;  // drain, but keep memory bounded
        value.push_back(c);
    }
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (value.size() > kValueMax) {
        problem = "the value is longer than " + std::to_string(kValueMax) + " characters";
        return false;
    }
    if (value.find('\0') != std::string::npos) {
        problem = "the value contains a NUL byte";
        return false;
    }
    return true;
}

int Seal() {
    const platform::PassPhrase pass = platform::PassPhrase::Load(kSealkitPassPhraseLength);
    if (!pass.Ok()) return Fail("no pass phrase: " + pass.Problem());
    std::string value;
    std::string problem;
    const bool ok = ReadValue(value, problem);
    std::vector<char> sealed(kSealedMax);
    const int n = ok ? EncryptString(value.c_str(), sealed.data(), static_cast<int>(sealed.size()), pass.Text()) : -1;
    std::memset(value.data(), 0, value.size());
    if (!ok) return Fail(problem);
    if (n < 0) return Fail("enciphering failed");
    std::printf("%s\n", sealed.data());
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

int Digest(const char* path) {
    std::array<char, kDigestSize> digest{};
    if (DigestFile(path, digest.data(), static_cast<int>(digest.size())) != 0)
        return Fail(std::string("cannot read ") + path);
    std::printf("%s\n", digest.data());
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "seal" && argc == 2) return Seal();
    if (command == "digest" && argc == 3) return Digest(argv[2]);
    return Usage();
}
