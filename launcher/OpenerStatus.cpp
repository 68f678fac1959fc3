/*
 * Turns the wait status of the desktop opener into a message for the user: the signal's
 * description when it was killed, a fixed text for a known exit code, or a general text with the
 * code; an exit code of 0 gives none.
 */
#include "launcher/OpenerStatus.h"

#include <sys/wait.h>

#include <array>
#include <cstring>
#include <utility>

namespace launcher {

namespace {

// The opener's documented exit codes.
constexpr std::array<std::pair<int, const char*>, 4> kExitTexts {{
    {1, "The desktop's opener did not understand the page's address."},
    {2, "The page to open does not exist."},
    {3, "No application is associated with web pages: no web browser was found to open the page."},
    {4, "The web browser could not open the page."},
}};

}  // namespace

std::optional<QString> OpenerFailureText(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        return QStringLiteral("The desktop's opener ended before it showed the page: %1.")
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(waitStatus))));
    }
    // A status that is neither a signal nor a normal exit, such as a stopped process, gives no
    // text, as success does.
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) == 0) return std::nullopt;
    const int code = WEXITSTATUS(waitStatus);
    for (const auto& [exit, text] : kExitTexts) {
        if (exit == code) return QString::fromUtf8(text);
    }
    // Codes outside the table, e.g. exit 5, read "... (exit status 5)."
    return QStringLiteral("The desktop's opener could not show the page (exit status %1).").arg(code);
}

}  // namespace launcher
