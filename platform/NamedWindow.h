#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A window that other processes find by class and title and send command ids to. On Windows
// a real hidden top-level window, so that FindWindow and WM_COMMAND (the id in wParam) from any
// program reach it; on Linux a Unix stream socket "<runtime dir>/windows/<class>@<title>.sock".
// The owner's handler runs on the window's own thread, one command at a time, in the order the
// commands arrived (on Windows a sent command is handled after the posts already queued). A
// window dies with its process: on Windows at once, on Linux its file is then stale and cleared
// by the next finder.
class NamedWindow {
public:
    using Handler = std::function<void(std::uint32_t command)>;

    enum class Delivery {
        Delivered,
        NoWindow,   // no window, or its owner is gone
        TimedOut,   // sent, but the handler did not return in time (or the window is hung)
        Busy,       // present, but its queue stayed full until the deadline (a stopped owner)
        Failed,
    };

    // Why Create made no window: the name is held by a live (or busy) window, or the
    // errno-like code of the step that failed.
    struct Created {
        std::unique_ptr<NamedWindow> window;
        bool nameTaken = false;
        int error = 0;
    };

    static constexpr std::chrono::milliseconds kDefaultSendTimeout{5'000};
    // How long a post may wait for room in a busy window's queue.
    static constexpr std::chrono::milliseconds kPostTimeout{2'000};
    // Pause between tries to reach a window whose queue is full.
    static constexpr std::chrono::milliseconds kBusyRetry{20};

    // Creates the window and starts its thread. None when the class or title is empty or holds
    // a NUL, the name cannot be used on this system, or a live window of that class and title
    // already exists.
    static std::unique_ptr<NamedWindow> Create(std::string_view windowClass, std::string_view title,
                                               Handler handler);
    // Create, telling why no window was made.
    static Created TryCreate(std::string_view windowClass, std::string_view title, Handler handler);
    // Stops the thread (after the handler in progress returns) and removes the window.
    // Must not be called from the handler.
    ~NamedWindow();
    NamedWindow(const NamedWindow&) = delete;
    NamedWindow& operator=(const NamedWindow&) = delete;

    // Linux only: the socket file for a class and title, or none when they cannot form one safe
    // file name (empty, holding a NUL, or too long for a socket address). Windows has no such
    // file (the system keeps the window list) and always gives none.
    static std::optional<std::string> EndpointPath(std::string_view windowClass, std::string_view title);

    // True when a live window of that class and title exists, also one too busy to take a
    // command now. Never blocks. On Linux a stale endpoint left by an owner that is gone
    // counts as none and is removed.
    static bool Find(std::string_view windowClass, std::string_view title);
    // Delivers the command and returns without waiting for it to be handled; waits at most
    // kPostTimeout for room in a busy window's queue.
    static Delivery PostCommand(std::string_view windowClass, std::string_view title, std::uint32_t command);
    // Delivers the command and waits until the owner's handler returned; the whole call,
    // waiting for room in a busy window's queue included, ends within the timeout. On Windows
    // a window that stopped taking messages is TimedOut at once.
    static Delivery SendCommand(std::string_view windowClass, std::string_view title, std::uint32_t command,
                                std::chrono::milliseconds timeout = kDefaultSendTimeout);

private:
    struct Native;  // the system's endpoint and the thread serving it, per system
    explicit NamedWindow(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
