/*
 * Keeps each thread's request deadline, step length, streaming flag and ceiling in thread-local
 * variables. RequestDeadline, Ceiling and Streaming each save the previous value when constructed
 * and restore it when destroyed, so they must end on the same thread in reverse order of creation.
 * WaitMillis combines all of these into the length of the next wait.
 */
#include "runtime/net/RequestDeadline.h"

#include <algorithm>

#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kMillisPerSecond = 1000;

thread_local std::optional<RequestDeadline::Clock::time_point> t_deadline;
// NetTimeout as read when the request began; 0 outside a request.
thread_local int t_stepMillis = 0;
thread_local bool t_streaming = false;
thread_local std::optional<RequestDeadline::Clock::time_point> t_ceiling;

// Outside a request t_stepMillis is 0, so NetTimeout is read anew at each call.
int StepMillis() { return t_stepMillis > 0 ? t_stepMillis : NetTimeoutSeconds() * kMillisPerSecond; }

}  // namespace

// A Step scope inside a running request is inactive: it neither moves the deadline nor restores
// anything when it ends.
RequestDeadline::RequestDeadline(Scope scope)
    : m_active(scope == Scope::Own || !t_deadline), m_outer(t_deadline), m_outerStepMillis(t_stepMillis) {
    if (!m_active) return;
    t_stepMillis = NetTimeoutSeconds() * kMillisPerSecond;
    Restart();
}

RequestDeadline::~RequestDeadline() {
    if (!m_active) return;
    t_deadline = m_outer;
    t_stepMillis = m_outerStepMillis;
}

void RequestDeadline::Restart() {
    if (m_active) t_deadline = Clock::now() + std::chrono::milliseconds(t_stepMillis);
}

int RequestDeadline::WaitMillis() {
    const auto now = Clock::now();
    const auto leftUntil = [now](Clock::time_point end) {
        return static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    };
    long long millis = StepMillis();
    // With a 30 s NetTimeout and 4.2 s left of the request, a wait gets 4200 ms; inside a
    // Streaming it gets 30000 ms, and a ceiling 1 s away cuts either one to 1000.
    if (t_deadline && !t_streaming) millis = std::min(millis, leftUntil(*t_deadline));
    if (t_ceiling) millis = std::min(millis, leftUntil(*t_ceiling));
    // A deadline already passed gives a negative count, which is clamped to 0.
    return static_cast<int>(std::max<long long>(millis, 0));
}

RequestDeadline::Ceiling::Ceiling(std::chrono::milliseconds budget) : Ceiling(Clock::now() + budget) {}

RequestDeadline::Ceiling::Ceiling(Clock::time_point end) : m_outer(t_ceiling) {
    // A nested ceiling can only bring the end closer, never push it later.
    t_ceiling = m_outer ? std::min(*m_outer, end) : end;
}

RequestDeadline::Ceiling::~Ceiling() { t_ceiling = m_outer; }

// Integer division truncates, so 1500 ms gives 1.
int RequestDeadline::StepSeconds() { return StepMillis() / kMillisPerSecond; }

RequestDeadline::Streaming::Streaming() : m_outer(t_streaming) { t_streaming = true; }

RequestDeadline::Streaming::~Streaming() { t_streaming = m_outer; }
