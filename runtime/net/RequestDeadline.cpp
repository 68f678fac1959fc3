#include "runtime/net/RequestDeadline.h"

#include <algorithm>

#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kMillisPerSecond = 1000;

thread_local std::optional<RequestDeadline::Clock::time_point> t_deadline;
// NetTimeout as read when the request began; 0 outside a request.
thread_local int t_stepMillis = 0;
thread_local bool t_streaming = false;

int StepMillis() { return t_stepMillis > 0 ? t_stepMillis : NetTimeoutSeconds() * kMillisPerSecond; }

}  // namespace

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
    const int step = StepMillis();
    if (!t_deadline || t_streaming) return step;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, step));
}

int RequestDeadline::StepSeconds() { return StepMillis() / kMillisPerSecond; }

RequestDeadline::Streaming::Streaming() : m_outer(t_streaming) { t_streaming = true; }

RequestDeadline::Streaming::~Streaming() { t_streaming = m_outer; }
