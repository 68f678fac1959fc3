#include "platform/PassPhrase.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

void Wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
}

}  // namespace

PassPhrase::~PassPhrase() { Wipe(m_text); }

PassPhrase::PassPhrase(PassPhrase&& other) noexcept
    : m_text(std::move(other.m_text)), m_problem(std::move(other.m_problem)) {
    Wipe(other.m_text);
}

void PassPhrase::Fail(std::string problem) {
    Wipe(m_text);
    m_problem = std::move(problem);
}

PassPhrase PassPhrase::Load(std::size_t length) {
    PassPhrase result;
    if (const char* env = std::getenv(kEnvVariable); env && *env) {
        result.m_text = env;
    } else {
        const UniqueFd fd(::open(kFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.Get() < 0) {
            const int err = errno;
            result.Fail(err == ENOENT ? std::string("neither ") + kEnvVariable + " nor " + kFileName + " is present"
                                      : std::string(kFileName) + " cannot be opened: " + ::strerror(err));
            return result;
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            result.Fail(std::string(kFileName) + " refused: not a regular file");
            return result;
        }
        if (st.st_uid != ::geteuid()) {
            result.Fail(std::string(kFileName) + " refused: not owned by this user");
            return result;
        }
        if ((st.st_mode & 077) != 0) {
            result.Fail(std::string(kFileName) + " refused: others may access it (mode must be 0600 or stricter)");
            return result;
        }
        result.m_text.resize(kMaxFileBytes + 1);
        std::size_t got = 0;
        while (got < result.m_text.size()) {
            const ssize_t n = ::read(fd.Get(), result.m_text.data() + got, result.m_text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.Fail(std::string(kFileName) + " cannot be read: " + ::strerror(errno));
                return result;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Shrink without reallocating, so no unwiped copy is left behind.
        std::fill(result.m_text.begin() + static_cast<std::ptrdiff_t>(got), result.m_text.end(), '\0');
        result.m_text.resize(got);
        // Editors end the file with a line break; it is not part of the phrase.
        if (!result.m_text.empty() && result.m_text.back() == '\n') result.m_text.pop_back();
        if (!result.m_text.empty() && result.m_text.back() == '\r') result.m_text.pop_back();
    }
    if (result.m_text.size() != length) {
        result.Fail("the pass phrase must be " + std::to_string(length) + " characters long");
    }
    return result;
}

}  // namespace platform
