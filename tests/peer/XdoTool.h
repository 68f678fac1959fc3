#pragma once
// A real X desktop driven as its user drives it: xdotool finds a window by its title, gives it
// the keyboard, presses keys and types text; xclip reads the clipboard. Each run is a child on
// that display with a deadline, stopped by its pid when the deadline passes.
#include <cctype>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peer/DesktopInput.h"
#include "tests/peer/PeerProcess.h"

namespace peers {

inline constexpr auto kXToolLimit = 10s;
// Between typed characters: Qt drops keys that come in one burst.
inline constexpr char kTypeDelayMs[] = "25";

class XdoTool : public DesktopInput {
public:
    explicit XdoTool(std::string display) : m_display(std::move(display)), m_dir("vqxdo-") {}

    // What the tool printed (stdout and stderr), once it ended with 0 within the limit; quiet:
    // a failure is expected now and then (polling) and not logged.
    std::optional<std::string> Run(const std::vector<std::string>& argv, bool quiet = false) {
        const fs::path log = m_dir.Path() / ("run-" + std::to_string(++m_runs) + ".log");
        auto proc = Process::Start(argv, log, {"DISPLAY=" + m_display});
        if (!proc) return std::nullopt;
        const auto code = proc->WaitExit(kXToolLimit);
        if (!code) proc->Stop();
        if (code != 0) {
            if (quiet) return std::nullopt;
            std::fprintf(stderr, "peers: %s on %s ended with %d:\n%s\n", argv.front().c_str(), m_display.c_str(),
                         code.value_or(-1), Tail(log).c_str());
            return std::nullopt;
        }
        return ReadText(log);
    }

    // Visible windows only.
    std::optional<std::string> WaitForWindow(const std::string& title,
                                             std::chrono::milliseconds limit = kWindowLimit) override {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // No match is exit code 1, which is no failure here: run it quietly.
            const fs::path log = m_dir.Path() / "search.log";
            auto proc = Process::Start({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, log,
                                       {"DISPLAY=" + m_display});
            if (!proc) return std::nullopt;
            if (!proc->WaitExit(kXToolLimit)) proc->Stop();
            std::istringstream lines(ReadText(log));
            fs::remove(log);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) return line;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Gives window the keyboard (there is no window manager to do it on a click).
    bool Focus(const std::string& window) override {
        return Run({"xdotool", "windowraise", window}) && Run({"xdotool", "windowfocus", "--sync", window});
    }
    bool Key(const std::string& keys) override { return Run({"xdotool", "key", "--clearmodifiers", keys}).has_value(); }
    bool Type(const std::string& text) override {
        return Run({"xdotool", "type", "--clearmodifiers", "--delay", kTypeDelayMs, "--", text}).has_value();
    }
    std::optional<std::string> Clipboard() override {
        return Run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, true);
    }

    const std::string& Display() const { return m_display; }

private:
    std::string m_display;
    TempDir m_dir;
    int m_runs = 0;
};

}  // namespace peers
