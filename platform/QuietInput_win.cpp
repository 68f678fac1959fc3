/*
 * Turns off console echo while the object lives: the standard input handle's mode is saved, set
 * again without ENABLE_ECHO_INPUT, and the saved mode is put back in the destructor.
 */
#include "platform/QuietInput.h"

#include <windows.h>

namespace platform {

struct QuietInput::Native {
    HANDLE input = nullptr;
    DWORD saved = 0;
    bool active = false;
};

QuietInput::QuietInput() : m_native(std::make_unique<Native>()) {
    m_native->input = ::GetStdHandle(STD_INPUT_HANDLE);
    // GetConsoleMode fails for a pipe or file: nothing to hide then.
    if (m_native->input && m_native->input != INVALID_HANDLE_VALUE &&
        ::GetConsoleMode(m_native->input, &m_native->saved))
        m_native->active = ::SetConsoleMode(m_native->input, m_native->saved & ~DWORD{ENABLE_ECHO_INPUT}) != 0;
}

QuietInput::~QuietInput() {
    // active is false when no mode was changed, so nothing is restored then.
    if (m_native->active) ::SetConsoleMode(m_native->input, m_native->saved);
}

bool QuietInput::Terminal() const { return m_native->active; }

}  // namespace platform
