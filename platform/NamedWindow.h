#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/UniqueFd.h"

namespace platform {

// A window that other processes find by class and title and send command ids to: a Unix
// stream socket "<runtime dir>/windows/<class>@<title>.sock". The owner's handler runs on the
// window's own thread, one command at a time, in the order the commands arrived.
class NamedWindow {
public:
    using Handler = std::function<void(std::uint32_t command)>;

    enum class Delivery {
        Delivered,
        NoWindow,   // no endpoint, or its owner is gone
        TimedOut,   // sent, but the handler did not return in time
        Busy,       // present, but its queue stayed full until the deadline (a stopped owner)
        Failed,
    };

    // Why Create made no window: the name is held by a live (or busy) window, or the
    // errno of the step that failed.
    struct Created {
        std::unique_ptr<NamedWindow> window;
        bool nameTaken = false;
        int error = 0;
    };

    // The longest a connected peer may take to write its command before it is dropped, so
    // that one silent peer cannot stall the window.
    static constexpr std::chrono::milliseconds kReadTimeout{2'000};
    static constexpr std::chrono::milliseconds kDefaultSendTimeout{5'000};
    // How long a post may wait for room in a busy window's queue.
    static constexpr std::chrono::milliseconds kPostTimeout{2'000};
    // Pause between tries to connect to a window whose queue is full.
    static constexpr std::chrono::milliseconds kBusyRetry{20};
    static constexpr std::string_view kSubdir = "windows";
    static constexpr std::string_view kSuffix = ".sock";

    // Creates the endpoint and starts its thread. None when the name cannot be used, the
    // directory is not private, or a live window of that class and title already exists.
    static std::unique_ptr<NamedWindow> Create(std::string_view windowClass, std::string_view title,
                                               Handler handler);
    // Create, telling why no window was made.
    static Created TryCreate(std::string_view windowClass, std::string_view title, Handler handler);
    // Stops the thread (after the handler in progress returns) and removes the endpoint.
    // Must not be called from the handler.
    ~NamedWindow();
    NamedWindow(const NamedWindow&) = delete;
    NamedWindow& operator=(const NamedWindow&) = delete;

    const std::string& Path() const { return m_path; }

    // The endpoint path for a class and title, or none when they cannot form one safe file
    // name (empty, holding a NUL, or too long for a socket address).
    static std::optional<std::string> EndpointPath(std::string_view windowClass, std::string_view title);

    // True when a live window of that class and title exists, also one too busy to take a
    // connection now. Never blocks. A stale endpoint left by an owner that is gone counts as
    // none and is removed.
    static bool Find(std::string_view windowClass, std::string_view title);
    // Delivers the command and returns without waiting for it to be handled; waits at most
    // kPostTimeout for room in a busy window's queue.
    static Delivery PostCommand(std::string_view windowClass, std::string_view title, std::uint32_t command);
    // Delivers the command and waits until the owner's handler returned; the whole call,
    // waiting for room in a busy window's queue included, ends within the timeout.
    static Delivery SendCommand(std::string_view windowClass, std::string_view title, std::uint32_t command,
                                std::chrono::milliseconds timeout = kDefaultSendTimeout);

private:
    struct FileId {
        unsigned long device = 0;
        unsigned long inode = 0;
    };
    NamedWindow(std::string path, FileId id, UniqueFd listener, UniqueFd wake, Handler handler);
    void Run();
    void Serve(int connection);

    std::string m_path;
    FileId m_file;  // the endpoint this window made: only that one is removed on destruction
    UniqueFd m_listener;
    UniqueFd m_wake;  // eventfd: written once to stop the thread
    Handler m_handler;
    std::thread m_thread;
};

}  // namespace platform
