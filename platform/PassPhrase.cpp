/*
 * Loads the pass phrase from the environment or else from the key file, reading the file in place
 * into a buffer sized in advance, then checks its length. Every path that drops the text
 * overwrites it with WipeMemory before clearing it: the destructor, the move and Fail. A failed
 * object therefore holds only its problem message.
 */
#include "platform/PassPhrase.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/PassPhraseFile.h"
#include "platform/WipeMemory.h"

namespace platform {
namespace {

// Clearing alone would leave the bytes in the string's buffer, so they are overwritten first.
void Wipe(std::string& s) {
    if (!s.empty()) WipeMemory(s.data(), s.size());
    s.clear();
}

}  // namespace

PassPhrase::~PassPhrase() { Wipe(m_text); }

PassPhrase::PassPhrase(PassPhrase&& other) noexcept
    : m_text(std::move(other.m_text)), m_problem(std::move(other.m_problem)) {
    // A short string is copied rather than moved, so its source still holds the text and is wiped
    // as well.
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
        // The buffer gets its full size once and ReadKeyFile fills it in place, so no reallocation
        // leaves a copy of the secret behind.
        result.m_text.resize(kMaxFileBytes + 1);
        const pass_phrase::KeyFileRead read = pass_phrase::ReadKeyFile(kFileName, result.m_text);
        if (read.missing) {
            result.Fail(std::string("neither ") + kEnvVariable + " nor " + kFileName + " is present");
            return result;
        }
        if (!read.problem.empty()) {
            result.Fail(read.problem);
            return result;
        }
        // Shrink without reallocating, so no unwiped copy is left behind.
        std::fill(result.m_text.begin() + static_cast<std::ptrdiff_t>(read.size), result.m_text.end(), '\0');
        result.m_text.resize(read.size);
        // Editors end the file with a line break; it is not part of the phrase.
        if (!result.m_text.empty() && result.m_text.back() == '\n') result.m_text.pop_back();
        if (!result.m_text.empty() && result.m_text.back() == '\r') result.m_text.pop_back();
    }
    // The value from the environment goes through the same check; with length 32, a 31-character
    // phrase fails and is wiped.
    if (result.m_text.size() != length) {
        result.Fail("the pass phrase must be " + std::to_string(length) + " characters long");
    }
    return result;
}

}  // namespace platform
