#pragma once

#include <chrono>
#include <optional>

// One deadline for a whole request on this thread (connect, tunnel, TLS, send, answer): every
// wait of the network layer ends by it, so a peer that drips bytes cannot hold a request longer
// than NetTimeout. Outside a request each wait gets one NetTimeout of its own.
class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    enum class Scope {
        // A request of its own: a nested one (a proxy report sent from inside a negotiation)
        // gets its own budget and gives the outer one back when it ends.
        Own,
        // A step of a request (a tunnel handshake): the running request's deadline when there
        // is one, else a budget of its own.
        Step,
    };

    // The budget is NetTimeout from now.
    explicit RequestDeadline(Scope scope = Scope::Own);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // A fresh budget from now: the answer to a streamed upload.
    void Restart();
    // NetTimeout as this thread's request read it.
    static int StepSeconds();

    // Milliseconds that one wait may take now: what is left of this thread's request (0 once it
    // is spent), never more than one NetTimeout.
    static int WaitMillis();

    // While one lives, no wait of this thread outlasts its end, whatever request or step the
    // wait belongs to: an operation made of several requests (a broker page, then relay ports)
    // ends within one budget of its own. Ceilings nest; the nearest end counts.
    class Ceiling {
    public:
        explicit Ceiling(std::chrono::milliseconds budget);
        // Ends at a point in time: threads that share one budget (a run's checks side by
        // side) each install the same end.
        explicit Ceiling(Clock::time_point end);
        ~Ceiling();
        Ceiling(const Ceiling&) = delete;
        Ceiling& operator=(const Ceiling&) = delete;

    private:
        std::optional<Clock::time_point> m_outer;
    };

    // While one lives, waits are timed step by step (one NetTimeout each) instead of by the
    // request: a stream (an upload's body) may take as long as it keeps moving.
    class Streaming {
    public:
        Streaming();
        ~Streaming();
        Streaming(const Streaming&) = delete;
        Streaming& operator=(const Streaming&) = delete;

    private:
        bool m_outer;
    };

private:
    bool m_active;
    std::optional<Clock::time_point> m_outer;
    int m_outerStepMillis;
};
