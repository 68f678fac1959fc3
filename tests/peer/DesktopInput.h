#pragma once
// A desktop driven as its user drives it, whatever the desktop: find a window by its title,
// give it the keyboard, press keys, type text, read the clipboard.
#include <chrono>
#include <optional>
#include <string>

namespace peers {

using namespace std::chrono_literals;

inline constexpr auto kWindowLimit = 20s;

class DesktopInput {
public:
    virtual ~DesktopInput() = default;

    // The window whose whole title is title, once there is one.
    virtual std::optional<std::string> WaitForWindow(const std::string& title,
                                                     std::chrono::milliseconds limit = kWindowLimit) = 0;
    virtual bool Focus(const std::string& window) = 0;
    // keys: "alt+h", "Tab", "Return" (modifiers joined by '+', then one key name).
    virtual bool Key(const std::string& keys) = 0;
    virtual bool Type(const std::string& text) = 0;
    // Empty clipboards fail: callers poll.
    virtual std::optional<std::string> Clipboard() = 0;

    // Replaces the focused line edit's text, as a user selecting all and typing over it.
    bool Replace(const std::string& text) { return Key("ctrl+a") && (text.empty() ? Key("BackSpace") : Type(text)); }
};

}  // namespace peers
