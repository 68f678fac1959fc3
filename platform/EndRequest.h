#pragma once
// How a long-running program learns that it should end: the user asks (SIGINT or SIGTERM on
// Linux; Ctrl-C, Ctrl-Break or closing its console on Windows), or the program itself asks
// from any thread (a close command). A request is kept until it is waited for.
#include <memory>

namespace platform {

class EndRequest {
public:
    // Takes over the end signals for the whole process: make it before any thread starts, so
    // that every thread leaves them to it. None (with error) when the system refuses.
    static std::unique_ptr<EndRequest> Install(int* error = nullptr);
    ~EndRequest();
    EndRequest(const EndRequest&) = delete;
    EndRequest& operator=(const EndRequest&) = delete;

    // Asks for the end; safe from any thread.
    void Ask();
    // Blocks until the end was asked for, by the user or by Ask. This is the program's life:
    // it has no time-out.
    void Wait();

private:
    struct Native;
    explicit EndRequest(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
