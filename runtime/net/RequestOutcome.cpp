/*
 * Keeps a per-thread record of how the last request ended. Each OutcomeRecorder pushes itself on
 * the thread's chain of running recorders. When destroyed, it copies its record into the thread's
 * last outcome and restores the outer recorder, so recorders must end in reverse order of
 * construction. Fail writes only into the innermost record.
 */
#include "runtime/net/RequestOutcome.h"

#include <algorithm>
#include <type_traits>

#include "runtime/net/RequestDeadline.h"

static_assert(std::is_trivially_destructible_v<RequestOutcome>);

namespace {

thread_local RequestOutcome t_last;
thread_local OutcomeRecorder* t_running = nullptr;

constexpr std::string_view kHttpVersion = "HTTP/1.";
constexpr std::size_t kCodeDigits = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void RequestOutcome::Text::Set(std::string_view text) {
    // One byte is kept for the NUL, so a 300-character text keeps its first 287.
    const std::size_t n = std::min(text.size(), m_bytes.size() - 1);
    text.copy(m_bytes.data(), n);
    m_bytes[n] = '\0';
}

const RequestOutcome& LastRequestOutcome() { return t_last; }

OutcomeRecorder::OutcomeRecorder() : m_outer(t_running) { t_running = this; }

OutcomeRecorder::~OutcomeRecorder() {
    t_last = m_outcome;
    t_running = m_outer;
}

RequestOutcome* OutcomeRecorder::Current() { return t_running ? &t_running->m_outcome : nullptr; }

void OutcomeRecorder::Fail(std::string_view why) {
    RequestOutcome* outcome = Current();
    if (outcome && outcome->failure.Empty()) outcome->failure.Set(why);
}

// "HTTP/1.1 200 OK" gives 200, while "HTTP/1.1 2000", "HTTP/1.1 20" and "HTTP/1.1 099 x" each give
// 0.
int HttpStatusCode(std::string_view text) {
    if (!text.starts_with(kHttpVersion)) return 0;
    std::size_t at = kHttpVersion.size();
    if (at >= text.size() || !IsDigit(text[at])) return 0;
    ++at;
    if (at >= text.size() || text[at] != ' ') return 0;
    while (at < text.size() && text[at] == ' ') ++at;
    int code = 0;
    for (std::size_t i = 0; i < kCodeDigits; ++i, ++at) {
        if (at >= text.size() || !IsDigit(text[at])) return 0;
        code = code * 10 + (text[at] - '0');
    }
    // The code is whole: a reason phrase, the line's end, or the text's end follows.
    if (at < text.size() && text[at] != ' ' && text[at] != '\r' && text[at] != '\n') return 0;
    return code >= 100 ? code : 0;
}

std::string TimedOutText() { return "timed out after " + std::to_string(RequestDeadline::StepSeconds()) + " s"; }
