/*
 * Turns off echo on standard input while the object lives: the termios settings are saved, ECHO is
 * cleared, and the saved settings go back in the destructor.
 */
#include "platform/QuietInput.h"

#include <termios.h>
#include <unistd.h>

namespace platform {

struct QuietInput::Native {
    termios saved{};
    bool active = false;
};

QuietInput::QuietInput() : m_native(std::make_unique<Native>()) {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_native->saved) == 0) {
        termios quiet = m_native->saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH drops input typed but not yet read before echo goes off; active is set only
        // when the change took, so the destructor restores nothing otherwise.
        m_native->active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
}

QuietInput::~QuietInput() {
    if (m_native->active) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_native->saved);
}

bool QuietInput::Terminal() const { return m_native->active; }

}  // namespace platform
