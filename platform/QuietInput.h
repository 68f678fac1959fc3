#pragma once

#include <memory>

namespace platform {

// While it lives, what is typed at the terminal (console) on standard input does not show, so
// that a secret typed there stays off the screen. When standard input is no terminal nothing
// changes. The terminal gets its own mode back however the scope is left.
class QuietInput {
public:
    QuietInput();
    ~QuietInput();
    QuietInput(const QuietInput&) = delete;
    QuietInput& operator=(const QuietInput&) = delete;
    // True when standard input is a terminal whose echo is now off.
    bool Terminal() const;

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
