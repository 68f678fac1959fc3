#pragma once

#include <chrono>

// How long the phases of the last request on this thread took, in milliseconds from its start
// (as curl's -w times are: each includes the ones before it); -1 for a phase it never reached.
struct RequestTimings {
    double lookupMs = -1;
    double connectMs = -1;
    double tlsMs = -1;
    double firstByteMs = -1;
    double totalMs = -1;
};

const RequestTimings& LastRequestTimings();

// Times one request from its construction to its destruction; the network layer marks the
// phases as it passes them. A nested request (a report sent from inside another) keeps its own.
class RequestTimer {
public:
    enum class Phase { Lookup, Connect, Tls, FirstByte };

    RequestTimer();
    ~RequestTimer();
    RequestTimer(const RequestTimer&) = delete;
    RequestTimer& operator=(const RequestTimer&) = delete;

    // Marks a phase of the innermost running request on this thread, the first time only.
    static void Mark(Phase phase);

private:
    std::chrono::steady_clock::time_point m_start;
    RequestTimings m_timings;
    RequestTimer* m_outer;
};
