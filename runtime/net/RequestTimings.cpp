/*
 * Times the thread's requests with a chain of RequestTimer objects: Mark writes into the innermost
 * timer, and each timer's figures become the thread's last when it is destroyed, after its total
 * is taken.
 */
#include "runtime/net/RequestTimings.h"

namespace {

thread_local RequestTimings t_last;
thread_local RequestTimer* t_running = nullptr;

}  // namespace

const RequestTimings& LastRequestTimings() { return t_last; }

RequestTimer::RequestTimer() : m_start(std::chrono::steady_clock::now()), m_outer(t_running) { t_running = this; }

RequestTimer::~RequestTimer() {
    m_timings.totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    t_last = m_timings;
    t_running = m_outer;
}

void RequestTimer::Mark(Phase phase) {
    RequestTimer* timer = t_running;
    if (!timer) return;
    double* slot = nullptr;
    switch (phase) {
        case Phase::Lookup: slot = &timer->m_timings.lookupMs; break;
        case Phase::Connect: slot = &timer->m_timings.connectMs; break;
        case Phase::Tls: slot = &timer->m_timings.tlsMs; break;
        case Phase::FirstByte: slot = &timer->m_timings.firstByteMs; break;
    }
    // A phase still at -1 is unmarked; any later Mark of it keeps the first time.
    if (*slot < 0)
        *slot = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - timer->m_start).count();
}
